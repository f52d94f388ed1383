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
  RawImage,
  Settings,
} from "./types";

export const api = {
  getFrameInfo: () => invoke<FrameInfo>("get_frame_info"),
  overlayReady: (focus: boolean) => invoke<null>("overlay_ready", { focus }),
  /**
   * `image` is the annotated selection as raw RGBA at the selection's physical size, or
   * nothing to let the core crop the frame. `shared`: the page already left the image for
   * the core (shareImage), so only its size travels.
   */
  finishCapture: (rect: CssRect, action: FinishAction, image?: RawImage | null, shared = false) =>
    invokeRaw<FinishResult>(
      "finish_capture",
      {
        rect: { x: rect.x, y: rect.y, w: rect.w, h: rect.h },
        action,
        ...(image ? { format: "rgba", width: image.width, height: image.height } : {}),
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
