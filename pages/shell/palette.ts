/** The annotation colours, in the order pickers show them. The first is the default colour. */
export const palette = [
  "#FF3B30",
  "#FF9500",
  "#FFCC00",
  "#34C759",
  "#0A84FF",
  "#7702FF",
  "#FFFFFF",
  "#000000",
] as const;
