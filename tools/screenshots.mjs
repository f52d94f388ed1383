#!/usr/bin/env node
// Regenerates the documentation pictures: the Settings and History windows in the light and
// the dark scheme, docs/{settings,history}-{light,dark}.png, and the overlay of an area
// capture with annotations, docs/overlay.png. Runs the real program (build/pictavo) on a
// private Xvfb, like the end-to-end tests.
//   node tools/screenshots.mjs [windows] [overlay]    (both when neither is named)
import fs from 'node:fs';
import path from 'node:path';

import {
  openAreaOverlay,
  REPO_ROOT,
  chooseTrayItem,
  click,
  findWindowsTitled,
  key,
  launch,
  logMark,
  movePointer,
  saveWindowPng,
  sleep,
  startDesktop,
  startTrayHost,
  trayIcons,
  typeText,
  waitFor,
  waitForLog,
  windowPixels,
} from '../tests/e2e/harness.mjs';

const DOCS = path.join(REPO_ROOT, 'docs');

// Desktops for the captures that fill the history: a few gradients and a cloudy one.
const WALLPAPERS = [
  ['-size', '1920x1080', 'gradient:#0f766e-#a7f3d0'],
  ['-size', '1920x1080', '-seed', '7', 'plasma:#f97316-#7c3aed'],
  ['-size', '1920x1080', 'radial-gradient:#fde68a-#b45309'],
  ['-size', '1920x1080', 'gradient:#1e3a8a-#93c5fd'],
  ['-size', '1920x1080', '-seed', '3', 'plasma:#22c55e-#0ea5e9'],
];

async function startPictavo(desktop, env) {
  const since = logMark(desktop);
  const app = launch(desktop, [], { env });
  await waitForLog(desktop, /\] Pictavo starting, session=/, { since });
  // The hotkeys are live once the tray icon is there: both come from the same start-up step.
  await waitFor(async () => (await trayIcons(desktop, app)).length, 20000, { what: 'the tray icon' });
  return app;
}

/** Waits until no toast is shown: the only window titled "Pictavo" left is the tray icon. */
async function waitForNoToast(desktop, app) {
  await waitFor(async () => {
    const icons = await trayIcons(desktop, app);
    return (await findWindowsTitled(desktop, 'Pictavo')).every((id) => icons.includes(id));
  }, 10000, { what: 'the toasts to close' });
}

async function fillHistory(desktop, app) {
  for (const [i, wallpaper] of WALLPAPERS.entries()) {
    const file = path.join(desktop.home, `wallpaper-${i}.png`);
    await desktop.run('convert', [...wallpaper, file]);
    await desktop.run('display', ['-window', 'root', file]);
    const since = logMark(desktop);
    await key(desktop, 'ctrl+shift+1');
    await waitForLog(desktop, /toast: Full screen copied and saved/, { since });
    // The next capture would show this one's toast.
    await waitForNoToast(desktop, app);
  }
  await desktop.run('xsetroot', ['-solid', '#505860']);
}

/** Whether some pixel differs from the first: a window the page has not painted is blank. */
function painted(rgb) {
  for (let i = 3; i < rgb.length; i++) if (rgb[i] !== rgb[i % 3]) return true;
  return false;
}

/** Pixels of strong colour: the wallpapers' thumbnails, not the grey and white chrome. */
function colourfulPixels(rgb) {
  let count = 0;
  for (let i = 0; i < rgb.length; i += 3) {
    if (Math.max(rgb[i], rgb[i + 1], rgb[i + 2]) - Math.min(rgb[i], rgb[i + 1], rgb[i + 2]) >= 40) count++;
  }
  return count;
}

// A thumbnail in the 900 px wide History window shows about 200 × 113 px of its wallpaper.
const historyLoaded = (rgb) => colourfulPixels(rgb) >= WALLPAPERS.length * 20000;

/**
 * Waits until the window shows the same painted pixels twice in a row and `ready` accepts
 * them. On a busy machine the thumbnails arrive seconds apart, with still frames between.
 */
async function waitForStill(desktop, id, ready = () => true) {
  let previous;
  await waitFor(async () => {
    await sleep(400);
    const { rgb } = await windowPixels(desktop, id);
    const still = previous?.equals(rgb) && painted(rgb) && ready(rgb);
    previous = rgb;
    return still;
  }, 60000, { what: 'the window to settle', interval: 0 });
}

async function picture(desktop, app, item, title, file, ready) {
  await chooseTrayItem(desktop, app, item);
  const [id] = await waitFor(async () => {
    const ids = await findWindowsTitled(desktop, title);
    return ids.length && ids;
  }, 20000, { what: `the ${title} window` });
  await waitForStill(desktop, id, ready);
  await saveWindowPng(desktop, id, path.join(DOCS, file));
  console.log(`wrote docs/${file}`);
}

async function windowPictures() {
  const desktop = await startDesktop();
  try {
    await startTrayHost(desktop);
    const filler = await startPictavo(desktop, {});
    await fillHistory(desktop, filler);
    await filler.kill();
    // The pictures show a usual save folder rather than the throw-away HOME; nothing is
    // saved after this, so the folder is never made.
    fs.writeFileSync(path.join(desktop.dataDir, 'settings.json'), JSON.stringify({ settings: { saveFolder: '/home/user/Pictures/Pictavo' } }));
    // WebKitGTK answers prefers-color-scheme from the GTK theme.
    for (const [scheme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
      const app = await startPictavo(desktop, env);
      await picture(desktop, app, 'Settings…', 'Pictavo Settings', `settings-${scheme}.png`);
      await picture(desktop, app, 'History…', 'Pictavo History', `history-${scheme}.png`, historyLoaded);
      await app.kill();
    }
  } finally {
    await desktop.close();
  }
}

// ---------------------------------------------------------------------------------------
// The overlay

// The 4K desktop fixture at half size, as a 1080p monitor shows the same desktop: a
// terminal, a process list and the wallpaper around them.
const DESKTOP_PICTURE = path.join(REPO_ROOT, 'tests', 'fixtures', 'desktop_3840x2160.jpg');
const SCREEN = { x: 0, y: 0, width: 1920, height: 1080 };

// Screen points. The process list spans (1190, 130) to (1797, 770), 11 px a row. The
// selection takes it with a margin of wallpaper and reaches close enough to the right edge
// that the tool bar goes to its left, where the wallpaper keeps the glass bars legible.
const SELECTION = { x: 1104, y: 60, width: 780, height: 730 };
const BLUR = [1244, 131, 1732, 153]; // the memory and swap figures
const RECT = [1191, 173, 1624, 208]; // the three busy compiler processes
const MARKER = [1195, 676, 1625, 676]; // the watchdog, the one process at top priority
const STEPS = [[1150, 142], [1150, 191], [1150, 676]];
const TEXT = [1470, 80];
const ARROW = [1500, 110, 1470, 176];

/**
 * Where the overlay puts the tool bar: 10 px right of the selection at its top when the
 * 32 px bar and 8 px to the screen's edge fit, else 10 px left of it.
 */
function toolBarAt({ x, y, width }) {
  const right = x + width + 10;
  return { x: right + 32 <= SCREEN.width - 8 ? right : x - 10 - 32, y: Math.max(8, y) };
}

// Inside the bar: 3 px of padding, eleven 26 px tool buttons 1 px apart, and a divider
// (1 px with 2 px above and below, 1 px gaps around it) before the colour button.
const TOOL_BAR = toolBarAt(SELECTION);
const COLOUR_BUTTON = { x: TOOL_BAR.x + 3 + 13, y: TOOL_BAR.y + 3 + 11 * 27 + 5 + 1 + 13 };

// The colour popover opens beside a bar on the left, on its far side, level with the bar's
// colour button; its first swatch, the red one, is 36 px across inside a 1 px border and 12 px
// of padding.
const POPOVER = { x: TOOL_BAR.x - 208, y: Math.max(8, Math.min(TOOL_BAR.y + 11 * 27, SCREEN.height - 198)) };
const RED_SWATCH = { x: POPOVER.x + 31, y: POPOVER.y + 31, width: 1, height: 1 };

// The picture: the selection, its bars and the colour popover (left of the bar), with some
// of the dimmed desktop around them.
const PICTURE = { x: 800, y: 0, width: SCREEN.width - 800, height: 870 };

/** Screen pixels of a rectangle, 3 bytes a pixel. */
async function screenPixels(desktop, { x, y, width, height }) {
  const args = ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'];
  const { code, stdout, stderr } = await desktop.run('import', args, { encoding: 'buffer' });
  if (code !== 0 || stdout.length !== width * height * 3) throw new Error(`import failed (${code}): ${stderr}`);
  return stdout;
}

/**
 * Waits until the rectangle shows the same pixels twice in a row after having changed from
 * `before` (when given): the page has drawn what it was sent and nothing moves.
 */
async function settle(desktop, region, before) {
  let previous;
  return waitFor(async () => {
    await sleep(150);
    const now = await screenPixels(desktop, region);
    const done = previous?.equals(now) && !before?.equals(now);
    previous = now;
    return done && now;
  }, 15000, { what: 'the overlay to settle', interval: 0 });
}

/**
 * Drags with the left button; the button goes up only once the screen shows the last
 * position, since the page takes no position from a release.
 */
async function dragSettled(desktop, [x0, y0, x1, y1]) {
  const before = await screenPixels(desktop, SCREEN);
  await movePointer(desktop, x0, y0);
  await desktop.run('xdotool', ['mousedown', '1']);
  const steps = 10;
  for (let i = 1; i <= steps; i++) {
    await movePointer(desktop, Math.round(x0 + ((x1 - x0) * i) / steps), Math.round(y0 + ((y1 - y0) * i) / steps));
  }
  await settle(desktop, SCREEN, before);
  await desktop.run('xdotool', ['mouseup', '1']);
  return settle(desktop, SCREEN);
}

async function clickSettled(desktop, x, y) {
  const before = await screenPixels(desktop, SCREEN);
  await click(desktop, x, y);
  return settle(desktop, SCREEN, before);
}

async function overlayPicture() {
  const desktop = await startDesktop({ monitors: [{ name: 'MAIN', width: 1920, height: 1080, x: 0, y: 0, primary: true }] });
  try {
    const wallpaper = path.join(desktop.home, 'desktop.png');
    await desktop.run('convert', [DESKTOP_PICTURE, '-resize', `${SCREEN.width}x${SCREEN.height}`, wallpaper]);
    await desktop.run('display', ['-window', 'root', wallpaper]);
    const since = logMark(desktop);
    launch(desktop);
    await waitForLog(desktop, /\] Pictavo starting, session=/, { since });
    await openAreaOverlay(desktop);
    await settle(desktop, SCREEN);

    const { x, y, width, height } = SELECTION;
    await dragSettled(desktop, [x, y, x + width, y + height]);
    await key(desktop, 'b');
    await dragSettled(desktop, BLUR);
    await key(desktop, 'r');
    await dragSettled(desktop, RECT);
    await key(desktop, 'a');
    await dragSettled(desktop, ARROW);
    await key(desktop, 'm');
    await dragSettled(desktop, MARKER);
    await key(desktop, 'n');
    for (const [sx, sy] of STEPS) await clickSettled(desktop, sx, sy);
    await key(desktop, 't');
    await clickSettled(desktop, ...TEXT);
    await typeText(desktop, 'Click here');
    await key(desktop, 'Return');
    await settle(desktop, SCREEN);

    await click(desktop, COLOUR_BUTTON.x, COLOUR_BUTTON.y);
    await waitFor(async () => {
      const [r, g, b] = await screenPixels(desktop, RED_SWATCH);
      return Math.abs(r - 0xff) + Math.abs(g - 0x3b) + Math.abs(b - 0x30) <= 6;
    }, 15000, { what: 'the colour popover' });
    // Off the bars, so that no button shows its hover look or its title.
    await movePointer(desktop, 100, SCREEN.height - 100);
    await sleep(1500);
    await settle(desktop, SCREEN);

    const file = path.join(DOCS, 'overlay.png');
    const { x: px, y: py, width: pw, height: ph } = PICTURE;
    const { code, stderr } = await desktop.run('import', ['-window', 'root', '-crop', `${pw}x${ph}+${px}+${py}`, '+repage', file]);
    if (code !== 0) throw new Error(`import -window root failed (${code}): ${stderr}`);
    console.log('wrote docs/overlay.png');
  } finally {
    await desktop.close();
  }
}

const wanted = process.argv.slice(2);
if (!wanted.length || wanted.includes('windows')) await windowPictures();
if (!wanted.length || wanted.includes('overlay')) await overlayPicture();
