// The page's entry: puts the reader's settings and theme on the page before anything is drawn, starts the
// editor and exposes it to the shell and to tests.
import { start, run } from "./start";
import * as commands from "./commands";
import * as format from "./format";
import * as paragraph from "./paragraph";
import * as tables from "./tables";
import { shownKey } from "./services/shown";
import { findKey } from "./services/find";
import { readStored, writeStored } from "./services/storage";
import { NodeSelection, TextSelection } from "prosemirror-state";
import { contrast, over, parseColor, startThemes, windowAppearanceOf } from "./themes";
import { SIZES, applyLayout, loadSettings, openSettings, saveSettings, type PanelName, type Settings, type SettingsHost } from "./settings";
import { filesDragged } from "./dropping";

import { loadCrdt, Doc } from "ov-crdt";
import { setCrdtFactory } from "./model/replica";
import type { CrdtDoc } from "./model/crdt-api";

/** The shell's page interface, present when the page runs in the program's own window. */
interface ShellInterface {
  invoke(command: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  setZoom(scale: number): Promise<unknown>;
}
const shell = (window as unknown as { __ovShell?: ShellInterface }).__ovShell ?? null;

/** Loads the CRDT library when the bundle carries it, and makes it the source of replicas. */
async function loadReplicaLibrary(): Promise<void> {
  if (!loadCrdt || !Doc) return;
  await loadCrdt();
  const D = Doc as unknown as new (peer?: bigint | string) => CrdtDoc;
  setCrdtFactory((peer) => new D(peer));
}

/** The interface size: the whole web view zoomed by the shell, or in a plain browser the root element. */
function uiScale(scale: number): void {
  if (shell) shell.setZoom(scale).catch(() => {});
  else document.documentElement.style.setProperty("zoom", String(scale));
}

let settings: Settings = loadSettings();
applyLayout(settings);
if (settings.size !== "medium") uiScale(SIZES[settings.size]);
const themes = startThemes((theme, system) => {
  // The shell sets the window's own appearance from it; a failure changes nothing on the page.
  if (shell) shell.invoke("window_appearance", windowAppearanceOf(theme, system)).catch(() => {});
}, settings.accent);
if (shell) shell.listen("files_dragged", (over) => filesDragged(over === true)).catch(() => {});

// The panel options as the settings dialog shows them, one stored key each; a panel that is off is a
// class on the body.
const PANEL_CLASS: { [k in PanelName]: string } = { outline: "no-outline", pages: "no-pages", footnotes: "fn-collapsed" };
const panelOn = (name: PanelName) => readStored(`ov.${name}`) !== "0";
for (const name of Object.keys(PANEL_CLASS) as PanelName[]) document.body.classList.toggle(PANEL_CLASS[name], !panelOn(name));

const settingsHost: SettingsHost = {
  agents: false,
  themes,
  settings: () => settings,
  change(partial) {
    const before = settings;
    settings = { ...settings, ...partial };
    applyLayout(settings);
    if (settings.size !== before.size) uiScale(SIZES[settings.size]);
    saveSettings(settings);
  },
  panel: panelOn,
  setPanel(name, on) {
    writeStored(`ov.${name}`, on ? "1" : "0");
    document.body.classList.toggle(PANEL_CLASS[name], !on);
  },
};

const colours = { parseColor, over, contrast };
const mount = document.getElementById("editor");
if (mount) {
  loadReplicaLibrary().then(() => start(mount)).then(({ view, replica }) => {
    (window as unknown as { ov: unknown }).ov = {
      view, replica, run: (id: string) => run(view, id), commands, format, paragraph, tables, shownKey, findKey, NodeSelection, TextSelection,
      themes, colours, settings: () => settings, openSettings: (host?: Partial<SettingsHost>) => openSettings({ ...settingsHost, ...host }), filesDragged,
    };
    document.body.setAttribute("data-ready", "");
  }, (err: unknown) => {
    mount.textContent = `The page could not start: ${err instanceof Error ? err.message : String(err)}`;
  });
}
