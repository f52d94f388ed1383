#!/usr/bin/env node
// Regenerates the documentation pictures of the Settings and History windows, in the light
// and the dark scheme: docs/{settings,history}-{light,dark}.png. Runs the real program
// (build/pictavo) on a private Xvfb with a system tray, like the end-to-end tests.
//   node tools/screenshots.mjs
import fs from 'node:fs';
import path from 'node:path';

import {
  REPO_ROOT,
  chooseTrayItem,
  findWindowsTitled,
  key,
  launch,
  logMark,
  saveWindowPng,
  sleep,
  startDesktop,
  startTrayHost,
  trayIcons,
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

/** Waits until the window shows the same pixels twice in a row: images loaded, nothing moving. */
async function waitForStill(desktop, id) {
  let previous;
  await waitFor(async () => {
    await sleep(400);
    const { rgb } = await windowPixels(desktop, id);
    const still = previous?.equals(rgb);
    previous = rgb;
    return still;
  }, 20000, { what: 'the window to settle', interval: 0 });
}

async function picture(desktop, app, item, title, file) {
  await chooseTrayItem(desktop, app, item);
  const [id] = await waitFor(async () => {
    const ids = await findWindowsTitled(desktop, title);
    return ids.length && ids;
  }, 20000, { what: `the ${title} window` });
  await waitForStill(desktop, id);
  await saveWindowPng(desktop, id, path.join(DOCS, file));
  console.log(`wrote docs/${file}`);
}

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
    await picture(desktop, app, 'History…', 'Pictavo History', `history-${scheme}.png`);
    await app.kill();
  }
} finally {
  await desktop.close();
}
