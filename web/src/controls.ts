// The toolbar's formatting controls kept in step with the editor: undo and redo, the character format and
// alignment buttons, the paragraph button, the paragraph style, typeface and size lists, and the text
// colour and highlight controls with their swatch menus.
import type { EditorView } from "prosemirror-view";
import { redoDepth, undoDepth } from "prosemirror-history";
import { COLOURS, HIGHLIGHTS, SIZES, STYLES, TYPEFACES, fontState, formatState, setFont, setHighlight, styleName, typefaceName } from "./format";
import { headings, localState, DIFFERS } from "./paragraph";
import { chooseHighlight } from "./editing";
import { keysShown } from "./keys";
import { setAttr, setDisabled, setTitle } from "./services/dom";
import { closeSwatches, openSwatches, swatchesOpenFor } from "./ribbon";

interface Entry {
  value: string;
  label: string;
  disabled?: boolean;
}

/** Puts the entries into a selection list, rebuilding it only when they changed; shows the value. */
function fill(select: HTMLSelectElement, entries: Entry[], value: string): void {
  const key = JSON.stringify(entries);
  if (select.dataset.entries !== key) {
    select.dataset.entries = key;
    select.replaceChildren(...entries.map((e) => {
      const o = document.createElement("option");
      o.value = e.value;
      o.textContent = e.label;
      o.disabled = !!e.disabled;
      return o;
    }));
  }
  if (select.value !== value) select.value = value;
}

const base = (b: HTMLElement) => b.dataset.baseTitle ?? b.dataset.about ?? "";

/** The last text colour and highlight picked. */
export const picked = { colour: COLOURS[0].color as string, highlight: HIGHLIGHTS[0].color as string };

/** Redraws the format controls, then the font controls. */
export function showFormat(view: EditorView, toolbar: ParentNode): void {
  const state = view.state;
  const q = <T extends HTMLElement>(s: string) => toolbar.querySelector<T>(s);
  for (const [id, depth, keys, nothing] of [
    ["undo", undoDepth(state), "CmdOrCtrl+Z", " · nothing to undo yet"],
    ["redo", redoDepth(state), "CmdOrCtrl+Shift+Z", " · nothing to redo"],
  ] as const) {
    const b = q<HTMLButtonElement>(`[data-cmd="${id}"]`);
    if (!b) continue;
    const none = depth === 0;
    setDisabled(b, none);
    const title = base(b) || `${id === "undo" ? "Undo" : "Redo"} (${keysShown(keys)})`;
    setTitle(b, none ? title + nothing : title);
  }
  const fs = formatState(state);
  for (const b of toolbar.querySelectorAll<HTMLButtonElement>("button.mark[data-cmd^='format:']")) {
    const f = b.dataset.cmd!.slice(7) as never;
    setAttr(b, "aria-pressed", String(fs.on.has(f)));
    setDisabled(b, !fs.allowed.has(f));
  }
  const local = localState(state);
  for (const b of toolbar.querySelectorAll<HTMLButtonElement>("button.align[data-cmd^='align:']")) {
    const a = b.dataset.cmd!.slice(6);
    setAttr(b, "aria-pressed", String(!!local && local.align !== DIFFERS && local.align === a));
    setDisabled(b, !local);
  }
  const para = q<HTMLButtonElement>('[data-cmd="paragraph"]');
  if (para) {
    const off = !local && headings(state).length === 0;
    setDisabled(para, off);
    const title = base(para) || "Indents and Spacing";
    setTitle(para, off ? `${title} (select a paragraph or heading)` : title);
  }
  const style = q<HTMLSelectElement>("#style-picker");
  if (style) {
    const entries: Entry[] = STYLES.map((s) => ({ value: s, label: styleName(s) }));
    let value = fs.style ?? "";
    if (fs.style && !(STYLES as readonly string[]).includes(fs.style)) entries.push({ value: fs.style, label: styleName(fs.style) });
    if (fs.style === "") entries.unshift({ value: "", label: "Several styles", disabled: true });
    if (fs.style === null) {
      entries.unshift({ value: "", label: "No style here", disabled: true });
      value = "";
    }
    fill(style, entries, value);
    setDisabled(style, fs.style === null);
    setTitle(style, fs.style === null ? "A clause title and a footnote have no paragraph style" : "Paragraph style");
  }
  showFont(view, toolbar);
}

/** Redraws the typeface, size, colour and highlight controls. */
export function showFont(view: EditorView, toolbar: ParentNode): void {
  const s = fontState(view.state);
  const face = toolbar.querySelector<HTMLSelectElement>("#font-picker");
  if (face) {
    const entries: Entry[] = [{ value: "default", label: "Default" }, ...TYPEFACES.map((t) => ({ value: t.family as string, label: t.label as string }))];
    const fam = s.family;
    if (fam && !TYPEFACES.some((t) => t.family === fam)) entries.push({ value: fam, label: typefaceName(fam) });
    if (fam === "") entries.unshift({ value: "", label: "Several", disabled: true });
    fill(face, entries, fam === "" ? "" : fam ?? "default");
    const offered = TYPEFACES.find((t) => t.family === fam);
    setTitle(face, offered ? offered.about : fam ? fam : "Typeface");
    setDisabled(face, !s.allowed);
  }
  const size = toolbar.querySelector<HTMLSelectElement>("#size-picker");
  if (size) {
    const entries: Entry[] = [{ value: "default", label: "Default" }, ...SIZES.map((pt) => ({ value: String(pt * 2), label: String(pt) }))];
    const hp = s.size_hpt;
    if (typeof hp === "number" && !SIZES.some((pt) => pt * 2 === hp)) entries.push({ value: String(hp), label: String(hp / 2) });
    if (hp === "") entries.unshift({ value: "", label: "Several", disabled: true });
    fill(size, entries, hp === "" ? "" : hp === null ? "default" : String(hp));
    setDisabled(size, !s.allowed);
  }
  for (const id of ["colour-control", "highlight-control"]) {
    for (const b of toolbar.querySelectorAll<HTMLButtonElement>(`#${id} button`)) setDisabled(b, !s.allowed);
  }
  paintColour(toolbar);
  paintHighlight(toolbar);
}

function paintColour(toolbar: ParentNode): void {
  const apply = toolbar.querySelector<HTMLElement>("#colour-control .split-apply");
  if (!apply) return;
  const named = COLOURS.find((c) => c.color === picked.colour);
  if (apply.style.getPropertyValue("--bar") !== picked.colour) apply.style.setProperty("--bar", picked.colour);
  setTitle(apply, `Text colour: ${named ? named.label.toLowerCase() : picked.colour}`);
}

function paintHighlight(toolbar: ParentNode): void {
  const apply = toolbar.querySelector<HTMLElement>("#highlight-control .split-apply");
  if (!apply) return;
  const h = HIGHLIGHTS.find((x) => x.color === picked.highlight) ?? HIGHLIGHTS[0];
  if (apply.style.getPropertyValue("--bar") !== h.paint) apply.style.setProperty("--bar", h.paint);
  setTitle(apply, `Highlight: ${h.label.toLowerCase()}`);
}

/** Wires the lists and the colour controls to the editor. */
export function wireControls(viewOf: () => EditorView | null, toolbar: ParentNode): void {
  const after = (view: EditorView) => {
    showFormat(view, toolbar);
    view.focus();
  };
  toolbar.querySelector<HTMLSelectElement>("#font-picker")?.addEventListener("change", (e) => {
    const view = viewOf();
    const v = (e.target as HTMLSelectElement).value;
    if (!view || v === "") return;
    setFont({ family: v === "default" ? null : v })(view.state, view.dispatch);
    after(view);
  });
  toolbar.querySelector<HTMLSelectElement>("#size-picker")?.addEventListener("change", (e) => {
    const view = viewOf();
    const v = (e.target as HTMLSelectElement).value;
    if (!view || v === "") return;
    setFont({ size_hpt: v === "default" ? null : Number(v) })(view.state, view.dispatch);
    after(view);
  });
  const colour = toolbar.querySelector<HTMLElement>("#colour-control");
  colour?.querySelector(".split-apply")?.addEventListener("click", () => {
    const view = viewOf();
    if (!view) return;
    setFont({ color: picked.colour })(view.state, view.dispatch);
    after(view);
  });
  const menuOf = (control: HTMLElement | null, open: (anchor: HTMLElement, view: EditorView) => void) => {
    const anchor = control?.querySelector<HTMLElement>(".split-menu");
    anchor?.addEventListener("click", () => {
      const view = viewOf();
      if (!view) return;
      if (swatchesOpenFor() === anchor) closeSwatches();
      else open(anchor, view);
    });
  };
  menuOf(colour, (anchor, view) => openSwatches(anchor, {
    label: "Text colour",
    swatches: COLOURS.map((c) => ({ value: c.color, label: c.label, paint: c.color })),
    none: "Automatic",
    current: fontState(view.state).color,
    pick(value) {
      if (value) picked.colour = value;
      setFont({ color: value })(view.state, view.dispatch);
      after(view);
    },
    done: () => view.focus(),
  }));
  menuOf(toolbar.querySelector<HTMLElement>("#highlight-control"), (anchor, view) => openSwatches(anchor, {
    label: "Highlight",
    swatches: HIGHLIGHTS.map((h) => ({ value: h.color, label: h.label, paint: h.paint })),
    none: "No Highlight",
    current: fontState(view.state).highlight,
    pick(value) {
      if (value) {
        picked.highlight = value;
        chooseHighlight(value);
      }
      setHighlight(value)(view.state, view.dispatch);
      after(view);
    },
    done: () => view.focus(),
  }));
}

