// The annotation tools in display order. The keys are also the keyboard
// shortcuts of the overlay, matched case-insensitively.

import {
  ArrowUpRight,
  Circle,
  Droplet,
  Grid3x3,
  Highlighter,
  ListOrdered,
  Minus,
  MousePointer2,
  Pencil,
  Square,
  Type,
  type LucideIcon,
} from "lucide-preact";

export type ToolId =
  "select" | "pen" | "line" | "arrow" | "rect" | "ellipse" | "marker" | "text" | "step" | "blur" | "pixelate";

export interface Tool {
  id: ToolId;
  label: string;
  key: string;
  icon: LucideIcon;
}

export const tools: readonly Tool[] = [
  { id: "select", label: "Move area / select shapes", key: "V", icon: MousePointer2 },
  { id: "pen", label: "Pen", key: "P", icon: Pencil },
  { id: "line", label: "Line", key: "L", icon: Minus },
  { id: "arrow", label: "Arrow", key: "A", icon: ArrowUpRight },
  { id: "rect", label: "Rectangle", key: "R", icon: Square },
  { id: "ellipse", label: "Ellipse", key: "E", icon: Circle },
  { id: "marker", label: "Marker", key: "M", icon: Highlighter },
  { id: "text", label: "Text", key: "T", icon: Type },
  { id: "step", label: "Step number", key: "N", icon: ListOrdered },
  { id: "blur", label: "Blur", key: "B", icon: Droplet },
  { id: "pixelate", label: "Pixelate", key: "X", icon: Grid3x3 },
];
