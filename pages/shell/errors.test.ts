import { describe, expect, it } from "vitest";
import { errorText } from "./errors";

const cyclic: Record<string, unknown> = {};
cyclic.self = cyclic;

describe("errorText", () => {
  it.each<[string, unknown, string]>([
    ["a text unchanged", "Selection is empty", "Selection is empty"],
    ["the empty text", "", ""],
    ["an error's message", new Error("Frame has 3 bytes, expected 4"), "Frame has 3 bytes, expected 4"],
    ["a subclass's message", new TypeError("Failed to fetch"), "Failed to fetch"],
    ["an object as JSON, even with a message member", { message: "x", code: 2 }, '{"message":"x","code":2}'],
    ["an array as JSON", [1, "a"], '[1,"a"]'],
    ["null as JSON", null, "null"],
    ["a number as JSON", 42, "42"],
    ["undefined, which has no JSON", undefined, "undefined"],
    ["a cyclic object", cyclic, "[object Object]"],
  ])("%s", (_, value, text) => {
    expect(errorText(value)).toBe(text);
  });
});
