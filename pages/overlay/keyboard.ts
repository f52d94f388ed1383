// The overlay's keyboard: a key-down becomes the effect of the first command in
// the key table whose keys it is.

import { keyTable, type CommandContext, type CommandEffect, type KeyPress } from "./commands";

export type { KeyPress };
export type KeyContext = CommandContext;
export type KeyCommand = CommandEffect;

export interface KeyDecision {
  command: KeyCommand;
  /** Tool letters keep the default action; every other key suppresses it. */
  preventDefault: boolean;
}

/** What a key-down does, or null when it does nothing. */
export function keyCommand(e: KeyPress, ctx: KeyContext): KeyDecision | null {
  for (const command of keyTable) {
    if (!command.anytime && !ctx.hasSelection) continue;
    if (!command.keys?.(e, ctx)) continue;
    const effect = command.effect(ctx, e);
    return effect && { command: effect, preventDefault: !command.keepsDefault };
  }
  return null;
}
