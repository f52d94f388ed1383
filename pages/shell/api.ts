// One method per core command. Promises reject with the command's error value,
// as a rule its error text (see errorText).

import { invoke, invokeRaw } from "./transport";
import type {
  CaptureMode,
  CssRect,
  FinishAction,
  FinishResult,
  FrameInfo,
  HistoryItem,
  PinAction,
  PinInfo,
  ImagePatches,
  Settings,
} from "./types";

export const api = {
  getFrameInfo: () => invoke<FrameInfo>("get_frame_info"),
  overlayReady: (focus: boolean) => invoke<null>("overlay_ready", { focus }),
  /**
   * `image` holds the annotated parts of the selection at its physical size, as raw RGBA
   * patches; the core crops the rest from the frame, and all of it without an image.
   * `shared`: the page already left the patches' pixels for the core (shareImage), so only
   * their places travel.
   */
  finishCapture: (rect: CssRect, action: FinishAction, image?: ImagePatches | null, shared = false) =>
    invokeRaw<FinishResult>(
      "finish_capture",
      {
        rect: { x: rect.x, y: rect.y, w: rect.w, h: rect.h },
        action,
        ...(image
          ? {
              format: "rgba",
              width: image.width,
              height: image.height,
              patches: image.patches.map((p) => [p.x, p.y, p.w, p.h]),
            }
          : {}),
        ...(image && shared ? { shared: true } : {}),
      },
      image && !shared ? image.pixels : new Uint8Array(0),
    ),
  cancelCapture: () => invoke<null>("cancel_capture"),
  startCapture: (mode: CaptureMode, delayS?: number | null) =>
    invoke<null>("start_capture", { mode, delayS: delayS ?? null }),
  getPinInfo: () => invoke<PinInfo>("get_pin_info"),
  pinAction: (action: PinAction) => invoke<null>("pin_action", { action }),
  closePin: () => invoke<null>("close_pin"),
  getSettings: () => invoke<Settings>("get_settings"),
  setSettings: (settings: Settings) => invoke<Settings>("set_settings", { settings }),
  listHistory: () => invoke<HistoryItem[]>("list_history"),
  deleteHistoryItem: (id: string) => invoke<null>("delete_history_item", { id }),
  revealInFolder: (id: string) => invoke<null>("reveal_in_folder", { id }),
  openHistoryItem: (id: string) => invoke<null>("open_history_item", { id }),
  copyHistoryItem: (id: string) => invoke<null>("copy_history_item", { id }),
  openSaveFolder: () => invoke<null>("open_save_folder"),
  copyText: (text: string) => invoke<null>("copy_text", { text }),
  checkScreenPermission: () => invoke<boolean>("check_screen_permission"),
  requestScreenPermission: () => invoke<boolean>("request_screen_permission"),
  restartApp: () => invoke<null>("restart_app"),
};
