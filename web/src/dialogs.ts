// The small dialogs of editing commands: Insert table, and Indents and Spacing, plus short notices.
import type { EditorView } from "prosemirror-view";
import { el } from "./services/dom";
import { indentUnit, parseLength, showLength } from "./lengths";
import { ALIGNS, DIFFERS, headingBreak, localState, setHeadingBreak, setLocal } from "./paragraph";
import { insertTable } from "./tables";
import type { LocalChange } from "./model/local";

/** The message for a table size the dialog refuses, or null when both numbers are fine. */
export function tableSizeError(rows: string, cols: string): string | null {
  const r = Number(rows), c = Number(cols);
  if (!/^\s*\d+\s*$/.test(rows) || !Number.isInteger(r) || r < 1 || r > 50) return "Enter between 1 and 50 rows.";
  if (!/^\s*\d+\s*$/.test(cols) || !Number.isInteger(c) || c < 1 || c > 12) return "Enter between 1 and 12 columns.";
  return null;
}

/** Shows a short notice at the bottom of the page for a few seconds. */
export function notice(text: string): HTMLElement {
  const n = el("div", { class: "notice", role: "status" }, text);
  document.body.appendChild(n);
  setTimeout(() => n.remove(), 4000);
  return n;
}

interface Field {
  label: string;
  input: HTMLInputElement | HTMLSelectElement;
}

function modal(title: string, fields: Field[], okLabel: string, onOk: () => string | null): Promise<boolean> {
  return new Promise((resolve) => {
    const error = el("div", { class: "dialog-error", role: "alert" });
    const ok = el("button", { type: "submit", class: "primary" }, okLabel);
    const cancel = el("button", { type: "button" }, "Cancel");
    const form = el("form", { class: "dialog", "aria-label": title },
      el("h2", {}, title),
      ...fields.map((f) => el("label", {}, f.input.type === "checkbox" ? f.input : f.label, f.input.type === "checkbox" ? " " + f.label : f.input)),
      error,
      el("div", { class: "dialog-buttons" }, cancel, ok));
    const backdrop = el("div", { class: "dialog-backdrop" }, form);
    const close = (done: boolean) => {
      backdrop.remove();
      resolve(done);
    };
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      const msg = onOk();
      if (msg) error.textContent = msg;
      else close(true);
    });
    cancel.addEventListener("click", () => close(false));
    form.addEventListener("keydown", (e) => {
      if (e.key === "Escape") close(false);
    });
    document.body.appendChild(backdrop);
    (fields[0]?.input ?? ok).focus();
  });
}

function numberInput(value: string, name: string): HTMLInputElement {
  return el("input", { type: "text", name, value, inputMode: "numeric" });
}

/** Asks for the size of a new table and inserts it. */
export function insertTableDialog(view: EditorView): Promise<boolean> {
  const rows = numberInput("4", "rows"), cols = numberInput("3", "cols");
  const header = el("input", { type: "checkbox", name: "header", checked: true });
  return modal("Insert table", [
    { label: "Rows", input: rows },
    { label: "Columns", input: cols },
    { label: "Repeat header row on every page", input: header },
  ], "Insert", () => {
    const msg = tableSizeError(rows.value, cols.value);
    if (msg) return msg;
    insertTable(Number(rows.value), Number(cols.value), header.checked)(view.state, view.dispatch);
    view.focus();
    return null;
  });
}

const LENGTH_FIELDS: [keyof LocalChange, string, "indent" | "pt"][] = [
  ["indent_left_tw", "Left", "indent"],
  ["indent_right_tw", "Right", "indent"],
  ["indent_first_tw", "First line", "indent"],
  ["space_before_tw", "Before", "pt"],
  ["space_after_tw", "After", "pt"],
];

function inFootnote(view: EditorView): boolean {
  const $from = view.state.selection.$from;
  for (let d = $from.depth; d > 0; d--) if ($from.node(d).type.name === "footnote") return true;
  return false;
}

/** The Indents and Spacing dialog on the paragraphs touched, or the page break of a clause title. */
export function paragraphDialog(view: EditorView): Promise<boolean> {
  if (inFootnote(view)) {
    notice("A footnote takes its look from the Footnote style.");
    return Promise.resolve(false);
  }
  const brk = headingBreak(view.state);
  if (brk !== null) {
    const box = el("input", { type: "checkbox", name: "page_break_before", checked: brk });
    return modal("Indents and Spacing", [{ label: "Page break before", input: box }], "Apply", () => {
      setHeadingBreak(box.checked)(view.state, view.dispatch);
      view.focus();
      return null;
    });
  }
  const state = localState(view.state);
  if (!state) return Promise.resolve(false);
  const unit = indentUnit();
  const fields: Field[] = [];
  const inputs = new Map<string, HTMLInputElement>();
  for (const [key, label, kind] of LENGTH_FIELDS) {
    const v = state[key as keyof typeof state];
    const shown = typeof v === "number" ? showLength(v, kind === "pt" ? "pt" : unit) : "";
    const input = el("input", { type: "text", name: key, value: shown, placeholder: v === DIFFERS ? "Mixed" : "" });
    inputs.set(key, input);
    fields.push({ label, input });
  }
  const align = el("select", { name: "align" },
    el("option", { value: "" }, state.align === DIFFERS ? "Mixed" : "As the style"),
    ...ALIGNS.map((a) => el("option", { value: a, selected: state.align === a }, a[0].toUpperCase() + a.slice(1))));
  const keep = el("input", { type: "checkbox", name: "keep_with_next", checked: state.keep_with_next === true });
  const brkBox = el("input", { type: "checkbox", name: "page_break_before", checked: state.page_break_before === true });
  fields.push({ label: "Alignment", input: align }, { label: "Keep with next", input: keep }, { label: "Page break before", input: brkBox });
  return modal("Indents and Spacing", fields, "Apply", () => {
    const change: LocalChange = {};
    for (const [key, label, kind] of LENGTH_FIELDS) {
      const input = inputs.get(key)!;
      const before = state[key as keyof typeof state];
      if (input.value === "" && before === DIFFERS) continue;
      const tw = parseLength(input.value, kind === "pt" ? "pt" : unit);
      if (tw !== null && Number.isNaN(tw)) return `Enter the ${label.toLowerCase()} ${kind === "pt" ? "spacing" : "indent"} as a length, such as ${kind === "pt" ? "6 pt" : unit === "in" ? "0.5 in" : "1.25 cm"}.`;
      (change as { [k: string]: unknown })[key] = tw;
    }
    if (!(align.value === "" && state.align === DIFFERS)) change.align = (align.value || null) as LocalChange["align"];
    change.keep_with_next = keep.checked ? true : null;
    change.page_break_before = brkBox.checked ? true : null;
    setLocal(change)(view.state, view.dispatch);
    view.focus();
    return null;
  });
}
