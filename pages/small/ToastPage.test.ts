import { describe, expect, it } from "vitest";
import { toastMessage } from "./ToastPage";

describe("toastMessage", () => {
  it.each([
    ["#Capture%20failed%3A%20C%3A%5Cx%20%C3%A9", "Capture failed: C:\\x é"],
    ["#", ""],
    ["", ""],
    ["#50%25%20done", "50% done"],
    ["#bad%E9escape", "bad%E9escape"],
  ])("%s reads %s", (hash, message) => {
    expect(toastMessage(hash)).toBe(message);
  });
});
