import { describe, expect, it, vi } from "vitest";
import { stepRadius, textFontSize } from "./annotation";

describe("newAnnotationId", () => {
  it("is 'a', the time in base 36 and a counter that starts at 1", async () => {
    vi.resetModules();
    const { newAnnotationId } = await import("./annotation");
    expect(newAnnotationId(1700000000000)).toBe("aloyw3v281");
    expect(newAnnotationId(1700000000000)).toBe("aloyw3v282");
  });
});

describe("sizes derived from the stroke", () => {
  it.each([
    ["S", 2, 16, 13],
    ["M", 4, 22, 16],
    ["L", 8, 34, 22],
    ["a wheel value", 1, 13, 11.5],
  ])("%s (%d)", (_, stroke, font, radius) => {
    expect(textFontSize(stroke)).toBe(font);
    expect(stepRadius(stroke)).toBe(radius);
  });
});
