// Records exchanged with the core, in their wire shapes.

import type { Rect } from "./geometry";

export type CaptureMode = "area" | "fullscreen" | "window";
export type FinishAction = "copy" | "save" | "save_as" | "pin";
export type PinAction = "copy" | "save" | "save_as";

/** A selection in CSS pixels of the overlay window. */
export type CssRect = Rect;

export interface Settings {
  hotkeyArea: string;
  hotkeyFullscreen: string;
  hotkeyWindow: string;
  saveFolder: string;
  fileNamePattern: string;
  format: "png" | "jpg";
  jpgQuality: number;
  afterCaptureDefault: "none" | "copy" | "save";
  autoSaveCopies: boolean;
  launchAtLogin: boolean;
  showSizeLabel: boolean;
  defaultColor: string;
  defaultStroke: number;
}

/** Another program's window on this monitor, in page pixels. */
export interface WindowRect {
  title: string;
  appName: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface FrameInfo {
  imageUrl: string;
  imageW: number;
  imageH: number;
  scaleFactor: number;
  logicalW: number;
  logicalH: number;
  isPrimary: boolean;
  mode: string;
  windows: WindowRect[];
  settings: Settings;
}

export interface FinishResult {
  path: string | null;
}

export interface PinInfo {
  imageUrl: string;
  width: number;
  height: number;
}

export interface HistoryItem {
  id: string;
  path: string;
  width: number;
  height: number;
  createdAt: string;
}

/** Pixels as RGBA rows top to bottom, no header, no padding. */
export interface RawImage {
  width: number;
  height: number;
  pixels: Uint8Array;
}

/** A rectangle of whole physical pixels. */
export interface PixelRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/**
 * The parts of a `width` × `height` image that differ from the frame under it: each patch's
 * RGBA rows in turn, one patch after another, in `pixels`.
 */
export interface ImagePatches {
  width: number;
  height: number;
  patches: PixelRect[];
  pixels: Uint8Array;
}
