import { afterEach, describe, expect, it, vi } from "vitest";
import type { HistoryItem } from "../shell/types";
import { createHistoryLoader, type ListOutcome } from "./historyLoader";
import { thumbnailBroken } from "./thumbnail";

const item = (id: string): HistoryItem => ({
  id,
  path: `/p/${id}.png`,
  width: 4,
  height: 3,
  createdAt: "2025-01-01T00:00:00Z",
});

/** A core whose `list_history` answers wait until the test sends them, in any order. */
function fakeCore() {
  const pending: ((status: number, body: unknown) => void)[] = [];
  vi.stubGlobal("fetch", (url: string) => {
    expect(url).toBe("ipc://localhost/list_history");
    return new Promise<Response>((resolve) =>
      pending.push((status, body) => resolve(new Response(JSON.stringify(body), { status }))),
    );
  });
  return {
    requests: () => pending.length,
    succeed: (request: number, items: HistoryItem[]) => pending[request]!(200, items),
    fail: (request: number, error: string) => pending[request]!(400, error),
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

type Answer = ["ok", string] | ["err", string];

describe("history loads", () => {
  // two loads out at once (a focus while a delete's reload is pending); answers arrive in `order`
  it.each<[string, Answer[], number[], ListOutcome | null]>([
    [
      "the newer list wins when the older arrives last",
      [
        ["ok", "old"],
        ["ok", "new"],
      ],
      [1, 0],
      { kind: "listed", items: [item("new")], listNumber: 1 },
    ],
    [
      "the newer list wins when it arrives last",
      [
        ["ok", "old"],
        ["ok", "new"],
      ],
      [0, 1],
      { kind: "listed", items: [item("new")], listNumber: 1 },
    ],
    [
      "the newer failure shows though the older succeeds after it",
      [
        ["ok", "old"],
        ["err", "History lock poisoned"],
      ],
      [1, 0],
      { kind: "failed", error: "History lock poisoned" },
    ],
    [
      "the newer failure shows though the older succeeded before it",
      [
        ["ok", "old"],
        ["err", "History lock poisoned"],
      ],
      [0, 1],
      { kind: "failed", error: "History lock poisoned" },
    ],
    [
      "an older failure cannot hide the newer list",
      [
        ["err", "disk gone"],
        ["ok", "new"],
      ],
      [1, 0],
      { kind: "listed", items: [item("new")], listNumber: 1 },
    ],
  ])("%s", async (_, answers, order, last) => {
    const core = fakeCore();
    const outcomes: ListOutcome[] = [];
    const loader = createHistoryLoader((o) => outcomes.push(o));
    const loads = [loader.load(), loader.load()];
    expect(core.requests()).toBe(2);
    for (const request of order) {
      const [kind, text] = answers[request]!;
      if (kind === "ok") core.succeed(request, [item(text)]);
      else core.fail(request, text);
      await loads[request];
    }
    expect(outcomes).toEqual([last]);
  });

  it("numbers each list shown, so a thumbnail that failed in one list is tried again in the next", async () => {
    const core = fakeCore();
    const outcomes: ListOutcome[] = [];
    const loader = createHistoryLoader((o) => outcomes.push(o));
    const listNumbers = () => outcomes.flatMap((o) => (o.kind === "listed" ? [o.listNumber] : []));

    const first = loader.load();
    core.succeed(0, [item("a")]);
    await first;
    const failedIn = listNumbers()[0]!;
    expect(thumbnailBroken(failedIn, failedIn)).toBe(true);

    // a failed reload shows no new list: the image stays given up
    const failed = loader.load();
    core.fail(1, "boom");
    await failed;
    expect(thumbnailBroken(failedIn, listNumbers().at(-1)!)).toBe(true);

    const reload = loader.load();
    core.succeed(2, [item("a")]);
    await reload;
    expect(listNumbers()).toHaveLength(2);
    expect(thumbnailBroken(failedIn, listNumbers().at(-1)!)).toBe(false);
  });
});
