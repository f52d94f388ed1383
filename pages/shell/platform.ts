// What the page needs to know about the system it runs on, read from the web
// view's user agent.

export function userAgent(): string {
  return typeof navigator === "undefined" ? "" : navigator.userAgent;
}

export function isMacAgent(ua: string): boolean {
  return ua.includes("Mac");
}

/** The Windows web view reaches custom schemes only as http://<scheme>.localhost/. */
export function isWindowsAgent(ua: string): boolean {
  return ua.includes("Windows");
}

export const isMac = isMacAgent(userAgent());

/** Put in front of shortcut letters in tooltips, as in "Copy (Ctrl+C)". */
export const modPrefix = isMac ? "⌘" : "Ctrl+";
