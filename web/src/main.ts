// The page's entry: the reader's settings and theme go on the page before anything is drawn, the status
// bar is made, and the start-up runs. The commands of the page itself (settings, themes, zoom, regions,
// feedback) are installed on the runner here, beside the settings they change.
import * as commands from "./commands";
import * as format from "./format";
import * as paragraph from "./paragraph";
import * as tables from "./tables";
import { shownKey } from "./services/shown";
import { findKey } from "./services/find";
import { NodeSelection, TextSelection } from "prosemirror-state";
import { contrast, holdColoursOnThemeChange, over, parseColor, startThemes, windowAppearanceOf } from "./themes";
import { SIZES, changeSettings, currentSettings, endEveryGrant, onSettingsChanged, openSettings, stepZoom, type SettingsHost } from "./settings";
import { filesDragged } from "./dropping";
import * as bridge from "./bridge";
import { caps, errorText, FEEDBACK_ADDRESS, onFilesDragged, sendFeedback, uiScale, windowAppearance } from "./bridge";
import { modal, notice } from "./dialogs";
import * as asks from "./asks";
import { page, reloadAgents, runner, start, useParts } from "./start";
import { StatusBar, useAgentWords } from "./status";
import { installPageParts } from "./pageparts";
import { installFlows } from "./flows";
import { installSignatureBlock } from "./signature";
import { installReview } from "./reviewing";
import { installViews } from "./views";
import { installTermWiring } from "./wiring";
import { installReviewViews } from "./review-views";

import { loadCrdt, Doc } from "ov-crdt";
import { setCrdtFactory } from "./model/replica";
import type { CrdtDoc } from "./model/crdt-api";

/** Loads the CRDT library when the bundle carries it, and makes it the source of replicas. */
async function loadReplicaLibrary(): Promise<void> {
  if (!loadCrdt || !Doc) return;
  await loadCrdt();
  performance.mark("replica library loaded");
  const D = Doc as unknown as new (peer?: bigint | string) => CrdtDoc;
  setCrdtFactory((peer) => new D(peer));
}

performance.mark("scripts running");
// The draft's own faces are fetched now, while the document travels, rather than when the editor's first
// screens are laid out (which then wait for them and are laid out again once they come).
if (typeof document !== "undefined" && document.fonts) {
  for (const face of ['1em "Liberation Serif"', 'bold 1em "Liberation Serif"', 'italic 1em "Liberation Serif"']) document.fonts.load(face).catch(() => {});
}
// The CRDT library's runtime is compiled while the settings, the toolbar and the first calls to the shell
// go on (the snapshot travels meanwhile); the start-up awaits it before it makes the replica, inside its
// guard, so a page that cannot run it still fails there.
const replicaLibrary = loadReplicaLibrary();
replicaLibrary.catch(() => {});

// 1. The settings, on the page.
const settings = currentSettings;
settings();
// 2. The themes; the shell sets the window's own appearance from the theme in use (a failure changes nothing).
const themes = startThemes((theme, system) => {
  const a = windowAppearanceOf(theme, system);
  windowAppearance(a.choice, a.scheme, a.background).catch(() => {});
}, settings().accent);
// A later theme change holds the draft's clauses far out of sight on their colours for a few frames.
holdColoursOnThemeChange();
// 3. The interface size, for the web view.
uiScale(SIZES[settings().size]).catch(() => {});
onFilesDragged().catch(() => {});

onSettingsChanged((now, before) => {
  if (now.size !== before.size) uiScale(SIZES[now.size]).catch(() => {});
  if (now.zoom !== before.zoom) page.status?.showZoom(now.zoom);
  // Agents off: the page gives no access any more, and ends every grant it had given.
  if (before.agents && !now.agents && caps().core && caps().files) {
    void endEveryGrant(() => bridge.agentAccess(), bridge.agentEnd).then((failure) => {
      if (failure !== null) notice(errorText(failure), "error");
      return reloadAgents();
    });
  }
});

const settingsHost: SettingsHost = {
  agents: false,
  themes,
  settings,
  change: (partial) => void changeSettings(partial),
  panel: (name) => panels.panel(name),
  setPanel: (name, on) => panels.setPanel(name, on),
};

// The toolbar, find, palette and panel commands and the relevance of commands.
const panels = installPageParts(settingsHost);
// The version, lock, numbering and document flows, and the signature block dialog.
installFlows(runner, page);
installSignatureBlock(runner, { editor: () => page.editor, notice: (m) => notice(m), layout: () => void page.pagesRefresh.now().catch(() => {}) });
// The redline, the Changes and Comments tabs, the review pill and their commands.
installReview();
// The sidebar, the page view, the reference picker and the reports' words.
installViews();
// Renaming defined terms and the peek cards.
installTermWiring();
// Side by side and clause history.
installReviewViews();

// ---- the commands of the page itself --------------------------------------------------------------------------

const focusEditor = () => page.editor?.focus();
runner.handle("theme:", (id) => themes.choose(id.slice("theme:".length)));
runner.handle("settings", async () => {
  await openSettings({ ...settingsHost, agents: caps().core && caps().files });
  focusEditor();
});
runner.handle("zoom_in", () => changeSettings({ zoom: stepZoom(settings().zoom, "up") }));
runner.handle("zoom_out", () => changeSettings({ zoom: stepZoom(settings().zoom, "down") }));
runner.handle("zoom_reset", () => changeSettings({ zoom: 1 }));
runner.handle("feedback", async () => {
  try {
    await sendFeedback();
    notice(`A new email to ${FEEDBACK_ADDRESS} is open in your mail program. Please leave out anything confidential.`);
  } catch (e) {
    notice(errorText(e), "error");
  }
  focusEditor();
});


// The self-check runner is a chunk of its own, fetched only in self-test mode.
useParts({ selfCheck: async (app, mode, info) => (await import("./smoke")).selfCheck(app, mode, info) });

// 4. The status bar, in place of its first text; 5. the start-up.
const header = document.getElementById("toolbar");
const mount = document.getElementById("editor");
const footer = document.getElementById("status");
if (header && mount && footer) {
  const status = new StatusBar(footer);
  status.showZoom(settings().zoom);
  void start({ header, mount, status }, () => replicaLibrary);
}

// Tests and the shell's own checks reach the page through its inspection hook.
const colours = { parseColor, over, contrast };
const hook = {
  run: (id: string) => runner.run(id), commands, format, paragraph, tables, shownKey, findKey, NodeSelection, TextSelection,
  themes, colours, bridge, notice, modal, asks, useAgentWords, settings, openSettings: (host?: Partial<SettingsHost>) => openSettings({ ...settingsHost, ...host }), filesDragged,
  get view() {
    return page.editor;
  },
  get replica() {
    return page.replica;
  },
};
const w = window as unknown as { __ov: object; ov: object };
w.__ov = Object.defineProperties(w.__ov ?? {}, Object.getOwnPropertyDescriptors(hook));
// The window tests of the shell still read the hook by its former name.
w.ov = w.__ov;
