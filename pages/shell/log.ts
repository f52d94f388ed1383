// Page log lines go to the core's log through the shell.

import { invoke } from "./transport";

export const LogLevel = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

// The page name is a cheap stand-in for the caller's location; stack walking
// would cost more than the line is worth.
let location = "shell";

export function setLogLocation(value: string): void {
  location = value;
}

/** Never rejects: a failing log call is dropped, since there is nowhere to report it. */
export async function log(level: LogLevel, message: string): Promise<void> {
  try {
    await invoke("shell/log", { level, message, location });
  } catch {
    // dropped on purpose
  }
}

export const logInfo = (message: string) => log(LogLevel.info, message);
export const logError = (message: string) => log(LogLevel.error, message);
