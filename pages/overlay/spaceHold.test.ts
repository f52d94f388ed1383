import { describe, expect, it } from "vitest";
import { createSpaceHold } from "./spaceHold";

/** A window and a document as the hold sees them: targets that events are sent to. */
function fakePage() {
  const win = new EventTarget();
  const doc = Object.assign(new EventTarget(), { visibilityState: "visible" as DocumentVisibilityState });
  const key = (type: "keydown" | "keyup", key: string) =>
    win.dispatchEvent(Object.assign(new Event(type), { key }));
  const visibility = (state: DocumentVisibilityState) => {
    doc.visibilityState = state;
    doc.dispatchEvent(new Event("visibilitychange"));
  };
  return { win, doc, key, visibility };
}

describe("space hold", () => {
  it.each<[string, (page: ReturnType<typeof fakePage>) => void, boolean]>([
    ["Space down holds", () => {}, true],
    ["Space up lets go", (p) => p.key("keyup", " "), false],
    ["another key leaves it held", (p) => (p.key("keydown", "a"), p.key("keyup", "a")), true],
    [
      "losing the focus lets go: the key-up goes to another window",
      (p) => p.win.dispatchEvent(new Event("blur")),
      false,
    ],
    ["a hidden page lets go", (p) => p.visibility("hidden"), false],
    ["a page that stays visible keeps it", (p) => p.visibility("visible"), true],
  ])("%s", (_, then, held) => {
    const page = fakePage();
    const space = createSpaceHold();
    space.connect(page.win, page.doc);
    page.key("keydown", " ");
    then(page);
    expect(space.held).toBe(held);
  });

  it("holds again on the next Space after a blur, and follows nothing once torn down", () => {
    const page = fakePage();
    const space = createSpaceHold();
    const teardown = space.connect(page.win, page.doc);
    page.key("keydown", " ");
    page.win.dispatchEvent(new Event("blur"));
    page.key("keydown", " ");
    expect(space.held).toBe(true);
    teardown();
    expect(space.held).toBe(false);
    page.key("keydown", " ");
    expect(space.held).toBe(false);
  });
});
