export type PageName = "overlay" | "pin" | "toast" | "history" | "permission" | "settings";
export type BodyClass = "overlay" | "pin" | "toast" | "app";

export interface Route {
  page: PageName;
  bodyClass: BodyClass;
}

/** The label of a window built ahead of need, until the core gives it its own. */
export const SPARE_LABEL = "spare";

/**
 * Picks the page for a window label. Prefixes cover the numbered windows
 * (overlay-0, pin-<hex>, toast-<hex>); "history" and "permission" must match
 * exactly, and everything else is the settings window.
 */
export function routeForLabel(label: string): Route {
  if (label.startsWith("overlay-")) return { page: "overlay", bodyClass: "overlay" };
  if (label.startsWith("pin-")) return { page: "pin", bodyClass: "pin" };
  if (label.startsWith("toast-")) return { page: "toast", bodyClass: "toast" };
  if (label === "history") return { page: "history", bodyClass: "app" };
  if (label === "permission") return { page: "permission", bodyClass: "app" };
  return { page: "settings", bodyClass: "app" };
}

/** What every page component receives from the start-up code. */
export interface PageProps {
  label: string;
}
