/**
 * Whether a tile shows its bare checkerboard instead of the image. A failed
 * image counts only within the list it failed in, so every reload of the list
 * asks for it again.
 */
export function thumbnailBroken(failedInList: number | null, listNumber: number): boolean {
  return failedInList === listNumber;
}
