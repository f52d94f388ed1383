import { describe, expect, it } from "vitest";
import { stepNumberColor } from "./step";
import { textAnnotation, textShadowColor } from "./text";

describe("how annotations look", () => {
  it.each([
    ["#FFFFFF", "#000"],
    ["#FFCC00", "#000"],
    ["#FF3B30", "#fff"],
    ["#000000", "#fff"],
  ])("a %s step shows a %s number", (color, number) => {
    expect(stepNumberColor(color)).toBe(number);
  });

  it.each([
    ["#000000", "#fff"],
    ["#FFFFFF", "#000"],
    ["#0A84FF", "#000"],
  ])("%s text gets a %s shadow", (color, shadow) => {
    expect(textShadowColor(color)).toBe(shadow);
  });
});

describe("committing the text box", () => {
  const box = (value: string) => ({ id: "box", x: 12, y: 34, value });

  it.each(["", "   ", " \n\t "])("adds nothing for %j", (value) => {
    expect(textAnnotation(box(value), { color: "#FF3B30", stroke: 4 }, "t")).toBeNull();
  });

  it("adds the text as typed, with the style of the moment of commit", () => {
    expect(textAnnotation(box("  two\nlines "), { color: "#34C759", stroke: 8 }, "t")).toEqual({
      id: "t",
      type: "text",
      color: "#34C759",
      stroke: 8,
      x: 12,
      y: 34,
      rotation: 0,
      scaleX: 1,
      scaleY: 1,
      text: "  two\nlines ",
      fontSize: 34,
    });
  });
});
