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

/** A modal dialog's options. */
export interface ModalOptions {
  title: string;
  body: HTMLElement;
  /** The confirming button's text. */
  ok: string;
  /** False for a dialog with one button. */
  cancel?: boolean;
  wide?: boolean;
  /** Run before confirming: a message keeps the dialog open and is shown; nothing lets it close. */
  valid?: () => string | null | undefined;
  /** The element that takes the focus first; else the confirming button. */
  focus?: HTMLElement;
  /** A further action on the left: the dialog closes as cancelled, then the action runs. */
  other?: { label: string; action: () => void };
}

/**
 * Shows a modal dialog on the native dialog element: Enter in a field or the confirming button confirms
 * (true), Cancel and Escape close it (false). Several may stand on top of each other.
 */
export function modal(o: ModalOptions): Promise<boolean> {
  return new Promise((resolve) => {
    const error = el("div", { class: "dialog-error", role: "alert" });
    const ok = el("button", { type: "submit", class: "primary" }, o.ok);
    const buttons: HTMLElement[] = [];
    let after: (() => void) | null = null;
    const dialog = el("dialog", { class: o.wide ? "ov-dialog wide" : "ov-dialog" });
    const close = (answer: boolean) => {
      if (!dialog.isConnected) return;
      dialog.close();
      dialog.remove();
      resolve(answer);
      if (after) after();
    };
    if (o.other) {
      const { label, action } = o.other;
      const b = el("button", { type: "button", class: "other" }, label);
      b.addEventListener("click", () => {
        after = action;
        close(false);
      });
      buttons.push(b);
    }
    if (o.cancel !== false) {
      const cancel = el("button", { type: "button" }, "Cancel");
      cancel.addEventListener("click", () => close(false));
      buttons.push(cancel);
    }
    buttons.push(ok);
    const form = el("form", { "aria-label": o.title }, el("h2", {}, o.title), o.body, error, el("div", { class: "dialog-buttons" }, ...buttons));
    const check = (): boolean => {
      const msg = o.valid?.() ?? null;
      error.textContent = msg ?? "";
      return !msg;
    };
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      if (check()) close(true);
    });
    // Once a message shows, every change checks again, so it goes as soon as the input is right.
    form.addEventListener("input", () => {
      if (error.textContent) check();
    });
    dialog.addEventListener("cancel", (e) => {
      e.preventDefault();
      close(false);
    });
    dialog.append(form);
    document.body.appendChild(dialog);
    dialog.showModal();
    (o.focus ?? ok).focus();
  });
}

function fieldsBody(fields: Field[]): HTMLElement {
  return el("div", { class: "fields" },
    ...fields.map((f) => el("label", {}, f.input.type === "checkbox" ? f.input : f.label, f.input.type === "checkbox" ? " " + f.label : f.input)));
}

function numberInput(value: string, name: string): HTMLInputElement {
  return el("input", { type: "text", name, value, inputMode: "numeric" });
}

/** Asks for the size of a new table and inserts it. */
export function insertTableDialog(view: EditorView): Promise<boolean> {
  const rows = numberInput("4", "rows"), cols = numberInput("3", "cols");
  const header = el("input", { type: "checkbox", name: "header", checked: true });
  const body = fieldsBody([
    { label: "Rows", input: rows },
    { label: "Columns", input: cols },
    { label: "Repeat header row on every page", input: header },
  ]);
  return modal({ title: "Insert table", body, ok: "Insert", focus: rows, valid: () => tableSizeError(rows.value, cols.value) }).then((ok) => {
    if (!ok) return false;
    insertTable(Number(rows.value), Number(cols.value), header.checked)(view.state, view.dispatch);
    view.focus();
    return true;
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
    return modal({ title: "Indents and Spacing", body: fieldsBody([{ label: "Page break before", input: box }]), ok: "Apply", focus: box }).then((ok) => {
      if (!ok) return false;
      setHeadingBreak(box.checked)(view.state, view.dispatch);
      view.focus();
      return true;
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
  let change: LocalChange = {};
  const valid = (): string | null => {
    change = {};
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
    return null;
  };
  return modal({ title: "Indents and Spacing", body: fieldsBody(fields), ok: "Apply", focus: fields[0].input, valid }).then((ok) => {
    if (!ok) return false;
    setLocal(change)(view.state, view.dispatch);
    view.focus();
    return true;
  });
}
