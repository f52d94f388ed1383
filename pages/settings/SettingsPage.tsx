import { useCallback, useEffect, useState } from "preact/hooks";
import { api } from "../shell/api";
import { errorText } from "../shell/errors";
import { logInfo } from "../shell/log";
import { isMac } from "../shell/platform";
import type { PageProps } from "../shell/routing";
import { shell } from "../shell/shell";
import { useTimedText } from "../shell/timedText";
import type { Settings } from "../shell/types";
import { CaptureCommands } from "./CaptureCommands";
import { ColorSwatches } from "./ColorSwatches";
import { HotkeyRecorder, useKeyRecording } from "./HotkeyRecorder";
import { Row, Section } from "./layout";
import { createSettingsSave } from "./settingsSave";
import { shortcutNote } from "./shortcutNote";
import { SwitchRow } from "./SwitchRow";

type HotkeyField = "hotkeyArea" | "hotkeyFullscreen" | "hotkeyWindow";

/** How long "Settings saved" stays in the footer. */
export const SAVED_MESSAGE_MS = 1800;

const HOTKEYS: { field: HotkeyField; label: string }[] = [
  { field: "hotkeyArea", label: "Capture area" },
  { field: "hotkeyFullscreen", label: "Capture full screen" },
  { field: "hotkeyWindow", label: "Capture window" },
];

const ENTER_CHOICES: { value: Settings["afterCaptureDefault"]; label: string }[] = [
  { value: "copy", label: "Copy to clipboard" },
  { value: "save", label: "Save to folder" },
  { value: "none", label: "Copy (default)" },
];

const STROKES = [
  { value: 2, label: "Small" },
  { value: 4, label: "Medium" },
  { value: 8, label: "Large" },
];

export function SettingsPage({ label }: PageProps) {
  const [edited, setEdited] = useState<Settings | null>(null);
  const [saved, setSaved] = useState<Settings | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [message, showMessage] = useTimedText(SAVED_MESSAGE_MS);
  const [recording, setRecording] = useState<HotkeyField | null>(null);
  const [saving, setSaving] = useState(false);
  const [saver] = useState(() =>
    createSettingsSave((progress) => {
      switch (progress.kind) {
        case "started":
          setError(null);
          return setSaving(true);
        case "saved":
          setSaving(false);
          setEdited(progress.stored);
          setSaved(progress.stored);
          return showMessage("Settings saved");
        case "failed":
          // the edits stay, so a rejected hotkey can be corrected and saved again
          setSaving(false);
          return setError(progress.error);
      }
    }),
  );

  useEffect(() => {
    void logInfo(`page settings ready, label=${label}`);
    api.getSettings().then(
      (settings) => {
        setEdited(settings);
        setSaved(settings);
      },
      (err) => setError(errorText(err)),
    );
  }, [label]);

  const update = useCallback(<K extends keyof Settings>(field: K, value: Settings[K]) => {
    // replaced in place, so the JSON text keeps its member order and a value
    // typed back to what it was makes the page clean again
    setEdited((current) => (current ? { ...current, [field]: value } : current));
  }, []);

  const stopRecording = useCallback(() => setRecording(null), []);
  const recorded = useCallback(
    (accelerator: string) => {
      if (recording) update(recording, accelerator);
      setRecording(null);
    },
    [recording, update],
  );
  useKeyRecording(recording !== null, recorded, stopRecording);

  if (!edited || !saved) {
    return <p class="p-8 text-sm opacity-70">{error ?? "Loading…"}</p>;
  }

  const dirty = JSON.stringify(edited) !== JSON.stringify(saved);

  const chooseFolder = async () => {
    try {
      const folder = await shell.openDirectory({ defaultPath: edited.saveFolder });
      if (folder !== null) update("saveFolder", folder);
    } catch (err) {
      setError(errorText(err));
    }
  };

  return (
    <div class="mx-auto flex h-full max-w-[672px] scheme-light-dark flex-col">
      <header class="flex items-center gap-3 px-8 pt-7 pb-2">
        <div
          aria-hidden="true"
          class="flex size-9 items-center justify-center rounded-xl bg-neutral-900 text-lg text-white shadow-[inset_0_1px_0_rgba(255,255,255,0.25)] dark:bg-white/15"
        >
          ⚡
        </div>
        <div>
          <h1 class="text-lg font-semibold">Pictavo settings</h1>
          <p class="text-xs opacity-60">Changes apply when you click Save.</p>
        </div>
      </header>

      <main class="flex flex-1 flex-col gap-6 overflow-y-auto px-8 py-4">
        <Section id="shortcuts" title="Shortcuts">
          {HOTKEYS.map(({ field, label }) => (
            <Row key={field} label={label} labelId={`${field}-label`}>
              <HotkeyRecorder
                id={field}
                labelId={`${field}-label`}
                label={label}
                value={edited[field]}
                recording={recording === field}
                onToggle={() => setRecording((current) => (current === field ? null : field))}
                onClear={() => update(field, "")}
              />
            </Row>
          ))}
          <p class="text-xs opacity-60">
            {shortcutNote({ mac: isMac, session: window.__PICTAVO__?.session })}
          </p>
          {window.__PICTAVO__?.session === "wayland" && (
            <CaptureCommands
              onCopied={(text) => {
                setError(null);
                showMessage(text);
              }}
              onFailed={setError}
            />
          )}
        </Section>

        <Section id="saving" title="Saving">
          <Row label="Save folder" htmlFor="saveFolder">
            <div class="flex w-full gap-2">
              <input
                id="saveFolder"
                type="text"
                class="input min-w-0 flex-1"
                value={edited.saveFolder}
                onInput={(e) => update("saveFolder", e.currentTarget.value)}
              />
              <button type="button" class="btn cursor-pointer" onClick={chooseFolder}>
                Choose…
              </button>
            </div>
          </Row>
          <Row label="File name" htmlFor="fileNamePattern">
            <input
              id="fileNamePattern"
              type="text"
              aria-describedby="fileNameTokens"
              class="input w-full"
              value={edited.fileNamePattern}
              onInput={(e) => update("fileNamePattern", e.currentTarget.value)}
            />
          </Row>
          <p id="fileNameTokens" class="-mt-2 pl-40 text-xs opacity-60">
            {"Tokens: {YYYY} {MM} {DD} {HH} {mm} {ss}"}
          </p>
          <Row label="Format" htmlFor="format">
            <select
              id="format"
              class="input"
              value={edited.format}
              onChange={(e) => update("format", e.currentTarget.value as Settings["format"])}
            >
              <option value="png">PNG</option>
              <option value="jpg">JPG</option>
            </select>
            {edited.format === "jpg" && (
              <label class="ml-4 flex items-center gap-2 text-sm">
                Quality
                <input
                  type="range"
                  aria-label="Quality"
                  min={10}
                  max={100}
                  step={1}
                  class="accent-neutral-600"
                  value={edited.jpgQuality}
                  onInput={(e) => update("jpgQuality", Number(e.currentTarget.value))}
                />
                <span class="w-8 tabular-nums">{edited.jpgQuality}</span>
              </label>
            )}
          </Row>
          <Row label="Enter key" htmlFor="afterCaptureDefault">
            <select
              id="afterCaptureDefault"
              class="input"
              value={edited.afterCaptureDefault}
              onChange={(e) =>
                update("afterCaptureDefault", e.currentTarget.value as Settings["afterCaptureDefault"])
              }
            >
              {ENTER_CHOICES.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
          </Row>
          <SwitchRow
            label="Keep a copy in History when copying"
            on={edited.autoSaveCopies}
            onChange={(on) => update("autoSaveCopies", on)}
          />
        </Section>

        <Section id="editor" title="Editor">
          <SwitchRow
            label="Show selection size"
            on={edited.showSizeLabel}
            onChange={(on) => update("showSizeLabel", on)}
          />
          <Row label="Default stroke" htmlFor="defaultStroke">
            <select
              id="defaultStroke"
              class="input"
              value={String(edited.defaultStroke)}
              onChange={(e) => update("defaultStroke", Number(e.currentTarget.value))}
            >
              {STROKES.map((s) => (
                <option key={s.value} value={String(s.value)}>
                  {s.label}
                </option>
              ))}
            </select>
          </Row>
          <Row label="Default colour" labelId="defaultColor-label">
            <ColorSwatches
              value={edited.defaultColor}
              labelledBy="defaultColor-label"
              onChange={(color) => update("defaultColor", color)}
            />
          </Row>
        </Section>

        <Section id="system" title="System">
          <SwitchRow
            label="Launch Pictavo at login"
            on={edited.launchAtLogin}
            onChange={(on) => update("launchAtLogin", on)}
          />
        </Section>
      </main>

      <footer class="flex items-center gap-3 border-t border-black/5 px-8 py-4 dark:border-white/10">
        <p role="status" class={`min-w-0 flex-1 text-sm ${error ? "text-red-500" : "text-green-600"}`}>
          {error ?? message ?? ""}
        </p>
        <button
          type="button"
          class="btn cursor-pointer disabled:cursor-default"
          disabled={!dirty}
          onClick={() => setEdited(saved)}
        >
          Revert
        </button>
        <button
          type="button"
          class="btn-primary cursor-pointer disabled:cursor-default"
          disabled={!dirty || saving}
          onClick={() => void saver.save(edited)}
        >
          Save
        </button>
      </footer>
    </div>
  );
}
