/**
 * The moment in a history item's `createdAt`. The core writes up to nine
 * fractional digits; only three are part of the date format every engine must
 * read, so the fraction is cut to milliseconds first. Null when it is no date.
 */
export function parseCreatedAt(text: string): Date | null {
  const millis = text.replace(/\.(\d+)/, (_, digits: string) => `.${digits.slice(0, 3).padEnd(3, "0")}`);
  const date = new Date(millis);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Date and time in the web view's own format; a text that is no date is shown as it came. */
export function capturedAtText(createdAt: string): string {
  return parseCreatedAt(createdAt)?.toLocaleString() ?? createdAt;
}
