// The page's commands of the toolbar, the palette, finding and the panels, and the relevance of commands,
// plugged into the start-up's parts and the runner.
import * as bridge from "./bridge";
import { dialogOpen, notice } from "./dialogs";
import { FindBar } from "./findbar";
import { readSituation, RelevanceApplier } from "./situation";
import { unavailable } from "./runner";
import { page, parts, runner, useParts, type PageContext } from "./start";
import type { Situation } from "./relevance";
import { termKey } from "./services/term";
import { docViewOf } from "./services/shown";
import { byId, bare, platformCaps } from "./registry";
import { buildRibbon, tidyRibbon, watchToolbar } from "./ribbon";
import { showFormat, wireControls } from "./controls";
import { hintPalette, openPalette, showShortcuts, warmPaletteLater } from "./palette";
import { Panels, TABS, type SideTab, type WidthSettings } from "./panels";

let bar: FindBar | null = null;

/** The find bar, made on first use once the editor exists. */
export function findBar(): FindBar | null {
  if (bar) return bar;
  const view = page.editor;
  const place = view?.dom.parentElement;
  if (!view || !place) return null;
  bar = new FindBar(() => page.editor, place, (m) => notice(m));
  return bar;
}

/** Whether a version is shown beside the draft. */
const beside = () => document.body.classList.contains("side-by-side");

/** The situation now, or null before the editor exists. */
export function situation(p: PageContext = page): Situation | null {
  if (!p.editor) return null;
  return readSituation({ state: p.editor.state, versions: p.versions.length, fromWord: p.fromWord, fromPdf: p.fromPdf, beside: beside() });
}

const toolbar = () => document.getElementById("toolbar");

export const relevanceApplier = new RelevanceApplier({
  get core() {
    return bridge.caps().core;
  },
  get nativeMenu() {
    return bridge.caps().nativeMenu;
  },
  unavailable: (id) => unavailable(id, bridge.caps()),
  menuEnabled: (governed, off) => bridge.menuEnabled(governed, off),
  tidy: () => {
    const t = toolbar();
    if (t) tidyRibbon(t);
  },
});

/** Applies the relevance of commands now (only with a core). */
export function showRelevant(p: PageContext = page): void {
  const s = situation(p);
  const header = toolbar();
  if (s && header) relevanceApplier.apply(header, s);
}

let soon = false;
/** The relevance and the controls redrawn at the next animation frame, once for any number of calls. */
export function relevantSoon(): void {
  if (soon || !document.body.hasAttribute("data-ready")) return;
  soon = true;
  requestAnimationFrame(() => {
    soon = false;
    parts.relevance(page);
  });
}

/** Whether a command is of use now, for the palette. */
export function ofUse(id: string): boolean {
  return relevanceApplier.ofUse(id, situation());
}

/** The settings the width handles change, as the page keeps them. */
export interface SettingsLink {
  settings(): WidthSettings;
  change(partial: Partial<WidthSettings>): void;
}

/** Whether the page view shows the original PDF's pages (drawn once the page view can show them). */
let original = false;

/** What the page view and the chosen term's places plug into the panels (set by the modules that draw them). */
export const panelHooks = {
  termPlaces: () => {},
  showOriginal: (on: boolean) => {
    original = on;
  },
  showingOriginal: () => original,
  /** Side by side ended by the panels (the page view or the PDF's pages asked for). */
  endBeside: () => {},
};

export let panels: Panels | null = null;

const NEVER_OFFERED = new Set(["start_over", "their_markup", "tour"]);
const label = (id: string) => {
  const c = byId.get(id);
  return c ? bare(c.label) : id;
};

/** Installs the toolbar, find, palette and panel commands and the relevance on the page. */
export function installPageParts(settings: SettingsLink): Panels {
  const p = new Panels({
    settings: () => settings.settings(),
    changeSettings: (partial) => settings.change(partial),
    fetchLayout: () => void page.pagesRefresh?.now().catch(() => {}),
    termPlaces: () => panelHooks.termPlaces(),
    reloadVersions: () => void page.reloadVersions?.().catch(() => {}),
    reloadDeal: () => {},
    endBeside: () => {
      document.body.classList.remove("side-by-side");
      panelHooks.endBeside();
      relevantSoon();
    },
    showOriginal: (on) => panelHooks.showOriginal(on),
    showingOriginal: () => panelHooks.showingOriginal(),
    focusEditor: () => page.editor?.focus(),
    editorDom: () => page.editor?.dom ?? null,
    lang: () => (page.editor ? docViewOf(page.editor.state)?.lang ?? null : null),
    notice: (m) => notice(m),
    dialogOpen,
    findOpen: () => bar?.isOpen ?? false,
  });
  panels = p;
  const previous = { ...parts };
  useParts({
    buildToolbar(header) {
      previous.buildToolbar(header);
      buildRibbon(header, label);
    },
    applyPanels() {
      previous.applyPanels();
      p.install();
      p.applyPanels();
    },
    finishToolbar(header) {
      previous.finishToolbar(header);
      const keys = header.querySelector<HTMLElement>('[data-cmd="palette"] .keys');
      if (keys) keys.replaceChildren(...platformCaps("CmdOrCtrl+K").map((c) => Object.assign(document.createElement("kbd"), { textContent: c })));
      for (const id of ["start_over", "tour", "their_markup"]) for (const b of header.querySelectorAll<HTMLElement>(`[data-cmd="${id}"]`)) b.hidden = true;
      wireControls(() => page.editor, header);
      header.querySelector<HTMLSelectElement>("#style-picker")?.addEventListener("change", (e) => {
        const v = (e.target as HTMLSelectElement).value;
        if (v) runner.fire(`style:${v}`);
      });
      tidyRibbon(header);
      watchToolbar(header);
      p.spelling();
      p.applyPanels();
      const button = header.querySelector<HTMLElement>('[data-cmd="palette"]');
      if (button) setTimeout(() => hintPalette(button), 900);
      warmPaletteLater();
    },
    relevance(ctx) {
      previous.relevance(ctx);
      const header = toolbar();
      if (ctx.editor && header) showFormat(ctx.editor, header);
      showRelevant(ctx);
    },
    // A PDF just opened shows its original pages at once; a page view column the reader hid comes back
    // (stored), a closed drawer in a narrow window stays closed.
    originalPdf(info, render, show, ctx) {
      previous.originalPdf(info, render, show, ctx);
      if (!show) return;
      original = true;
      if (!p.narrow("pages") && !p.panel("pages")) p.setPanel("pages", true);
    },
  });

  runner.handle("find", () => findBar()?.open());
  runner.handle("replace", () => findBar()?.openReplace());
  const stepOr = (dir: 1 | -1, term: string) => async () => {
    const b = findBar();
    if (b?.isOpen && b.step(dir)) return;
    // Without a search: the uses of the defined term shown or chosen (with a core), else the bar opens.
    const termShown = page.editor ? (termKey.getState(page.editor.state)?.hits.length ?? 0) > 0 : false;
    if (bridge.caps().core && termShown && runner.has(term)) await runner.run(term);
    else b?.open();
  };
  runner.handle("find_next", stepOr(1, "next_term_use"));
  runner.handle("find_prev", stepOr(-1, "prev_term_use"));

  runner.handle("palette", () => openPalette((id) => runner.run(id), (c) =>
    !NEVER_OFFERED.has(c.id) && c.id !== "palette" && !unavailable(c.id, bridge.caps()) && ofUse(c.id)));
  runner.handle("shortcuts", async () => {
    await showShortcuts((id) => !NEVER_OFFERED.has(id) && !unavailable(id, bridge.caps()));
    page.editor?.focus();
  });

  runner.handle("toggle_outline", () => p.toggle("outline"));
  runner.handle("toggle_pages", () => p.togglePages());
  runner.handle("toggle_footnotes", () => p.toggle("footnotes"));
  runner.handle("original_pdf", () => p.originalPdf(page.fromPdf));
  for (const t of TABS) runner.handle(`show_${t}`, () => p.showTab(t as SideTab));
  runner.handle("check_spelling", () => p.switchSpelling());
  runner.handle("focus_mode", () => p.setFocusMode(!p.focusMode));
  runner.handle("next_region", () => p.moveRegion(1));
  runner.handle("prev_region", () => p.moveRegion(-1));
  return p;
}
