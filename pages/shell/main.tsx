import "./styles.css";
import { render, type ComponentType } from "preact";
import { HistoryPage } from "../history/HistoryPage";
import { OverlayPage } from "../overlay/OverlayPage";
import { SettingsPage } from "../settings/SettingsPage";
import { PermissionPage } from "../small/PermissionPage";
import { PinPage } from "../small/PinPage";
import { ToastPage } from "../small/ToastPage";
import { errorText } from "./errors";
import { prepareFrameCanvas } from "./frame";
import { logError, setLogLocation } from "./log";
import { routeForLabel, SPARE_LABEL, type PageName, type PageProps } from "./routing";
import { shell } from "./shell";

const pages: Record<PageName, ComponentType<PageProps>> = {
  overlay: OverlayPage,
  pin: PinPage,
  toast: ToastPage,
  history: HistoryPage,
  permission: PermissionPage,
  settings: SettingsPage,
};

/** The core injects the label at document start; asking over the channel is the fallback. */
async function windowLabel(): Promise<string> {
  const injected = window.__PICTAVO__?.label;
  if (typeof injected === "string") return injected;
  try {
    return await shell.label();
  } catch (err) {
    void logError(`window label unavailable: ${errorText(err)}`);
    return "";
  }
}

/**
 * A spare window is built before anyone needs it, its page loaded and waiting: the core
 * hands it a label when it becomes a window, and only then does the page start.
 */
function assignedLabel(): Promise<string> {
  return new Promise((resolve) => {
    window.__pictavoAssign = (label: string) => {
      window.__pictavoAssign = undefined;
      resolve(label);
    };
  });
}

async function start(): Promise<void> {
  let label = await windowLabel();
  if (label === SPARE_LABEL) {
    // Spares become overlays, which draw the frozen screen at the window's size: the size it
    // has now, or the one it is given while it waits.
    const prepare = () =>
      prepareFrameCanvas(
        Math.round(innerWidth * devicePixelRatio),
        Math.round(innerHeight * devicePixelRatio),
      );
    prepare();
    window.addEventListener("resize", prepare);
    label = await assignedLabel();
    window.removeEventListener("resize", prepare);
  }
  const route = routeForLabel(label);
  setLogLocation(route.page);
  document.body.classList.add(route.bodyClass);
  const root = document.getElementById("root");
  if (!root) return;
  const Page = pages[route.page];
  render(<Page label={label} />, root);
}

if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", () => void start(), { once: true });
} else {
  void start();
}

// Reachable as the global `Pictavo` (the bundle is one IIFE), for the web
// inspector and the browser tests.
export { api } from "./api";
export { errorText } from "./errors";
export { loadFrame } from "./frame";
export { logError, logInfo } from "./log";
export { shell } from "./shell";
export { schemeUrl } from "./transport";
