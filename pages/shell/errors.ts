/**
 * Turns a rejection into the text pages show. Command errors already arrive as
 * text; anything structured is shown as its JSON so nothing is hidden.
 */
export function errorText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // cyclic or otherwise unserialisable: fall through
  }
  return String(value);
}
