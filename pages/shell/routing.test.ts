import { describe, expect, it } from "vitest";
import { routeForLabel } from "./routing";

describe("routeForLabel", () => {
  it.each([
    ["overlay-0", "overlay", "overlay"],
    ["overlay-12", "overlay", "overlay"],
    ["overlay-", "overlay", "overlay"],
    ["pin-0123456789abcdef0123456789abcdef", "pin", "pin"],
    ["toast-0123456789abcdef0123456789abcdef", "toast", "toast"],
    ["history", "history", "app"],
    ["permission", "permission", "app"],
    ["settings", "settings", "app"],
    // only the exact labels pick history and permission
    ["history-2", "settings", "app"],
    ["History", "settings", "app"],
    ["permission ", "settings", "app"],
    // a prefix needs its hyphen
    ["overlay", "settings", "app"],
    ["pin", "settings", "app"],
    ["", "settings", "app"],
  ])("%j → %s page, body class %s", (label, page, bodyClass) => {
    expect(routeForLabel(label)).toEqual({ page, bodyClass });
  });
});
