// The command channel to the core: every call is a POST to ipc://localhost/<name>.
// The answer is 200 with the JSON result, or another status with the JSON error
// value (normally the error text).

import { isWindowsAgent, userAgent } from "./platform";

export function ipcUrl(name: string, ua: string = userAgent()): string {
  return isWindowsAgent(ua) ? `http://ipc.localhost/${name}` : `ipc://localhost/${name}`;
}

/** Address of an image scheme path such as "hist/<id>" or "frame/overlay-0". */
export function schemeUrl(path: string, ua: string = userAgent()): string {
  return isWindowsAgent(ua) ? `http://qvx.localhost/${path}` : `qvx://localhost/${path}`;
}

/**
 * JSON text with every non-ASCII character written as \uXXXX. Header values must
 * be Latin-1, and escaping keeps the text valid JSON that decodes to the same value.
 */
export function asciiJson(value: unknown): string {
  return JSON.stringify(value).replace(
    /[\u007f-\uffff]/g,
    (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"),
  );
}

function parseBody(text: string): unknown {
  if (text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    // a shell-level failure may answer plain text; pass it on as the error value
    return text;
  }
}

async function send<T>(name: string, init: RequestInit): Promise<T> {
  const res = await fetch(ipcUrl(name), { method: "POST", ...init });
  const value = parseBody(await res.text());
  if (res.status !== 200) throw value;
  return value as T;
}

/** Calls a command or shell operation with named JSON arguments. */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return send<T>(name, {
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
}

/** Calls a command whose payload is raw bytes; its arguments travel in "x-args". */
export function invokeRaw<T = unknown>(
  name: string,
  args: Record<string, unknown>,
  bytes: Uint8Array,
): Promise<T> {
  return send<T>(name, {
    headers: { "Content-Type": "application/octet-stream", "x-args": asciiJson(args) },
    body: bytes as BodyInit,
  });
}
