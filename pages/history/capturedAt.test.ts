import { describe, expect, it } from "vitest";
import { parseCreatedAt } from "./capturedAt";

describe("parseCreatedAt", () => {
  it.each([
    ["nine fractional digits", "2025-03-07T09:05:02.123456700+01:00", Date.UTC(2025, 2, 7, 8, 5, 2, 123)],
    ["six", "2025-03-07T09:05:02.000001-05:30", Date.UTC(2025, 2, 7, 14, 35, 2, 0)],
    ["three", "2025-03-07T09:05:02.500+00:00", Date.UTC(2025, 2, 7, 9, 5, 2, 500)],
    ["none", "2025-03-07T09:05:02+01:00", Date.UTC(2025, 2, 7, 8, 5, 2)],
    ["across midnight", "2025-01-01T00:30:00+02:00", Date.UTC(2024, 11, 31, 22, 30)],
  ])("reads %s", (_, text, ms) => {
    expect(parseCreatedAt(text)?.getTime()).toBe(ms);
  });

  it.each(["", "yesterday", "2025-13-45T99:00:00+01:00"])("gives null for %j", (text) => {
    expect(parseCreatedAt(text)).toBeNull();
  });
});
