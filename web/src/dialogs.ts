// The page's shared dialogs and notices: the element builder, one modal dialog on the native dialog
// element (Enter confirms, Escape cancels, Tab stays inside), notices at the foot of the window, the
// platform's file chooser, and the two layouts of a dialog's fields.
import { el } from "./services/dom";
import type { EditorView } from "prosemirror-view";
import { insertTable } from "./tables";

export { el };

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
  other?: { label: string; action?: () => void; run?: () => void };
}

/** The dialogs open, the topmost last: only the topmost keeps the focus. */
const stack: HTMLElement[] = [];

const FOCUSABLE = "button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [href], [tabindex]:not([tabindex='-1'])";

function shown(e: HTMLElement): boolean {
  return !e.closest("[hidden]") && e.getClientRects().length > 0;
}

/**
 * Shows a modal dialog: confirming (the button, or Enter in a field) answers true unless `valid` gives a
 * message; Cancel and Escape answer false. Several may stand on top of each other.
 */
export function modal(o: ModalOptions): Promise<boolean> {
  return new Promise((resolve) => {
    const error = el("div", { class: "dialog-error", role: "alert" });
    const ok = el("button", { type: "submit", class: "primary" }, o.ok);
    const buttons: HTMLElement[] = [];
    let after: (() => void) | null = null;
    // Shown over a shade of its own rather than as the browser's modal dialog: making the rest of a long
    // contract inert restyles every element of it at opening and at closing, which in WebKit holds the
    // page for hundreds of milliseconds on a 300-page contract. The shade takes the pointer, the focus
    // stays in the topmost dialog, Escape cancels, and the focus goes back where it was when it closes.
    const dialog = el("dialog", { class: o.wide ? "ov-dialog wide" : "ov-dialog", "aria-modal": "true" });
    const shade = el("div", { class: "dialog-shade", "aria-hidden": "true" });
    shade.addEventListener("mousedown", (e) => e.preventDefault());
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const first = () => (o.focus?.isConnected ? o.focus : [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].find(shown) ?? ok);
    const keepFocus = (e: FocusEvent) => {
      if (stack[stack.length - 1] === dialog && !dialog.contains(e.target as Node)) first().focus();
    };
    const close = (answer: boolean) => {
      if (!dialog.isConnected) return;
      const inside = dialog.contains(document.activeElement);
      document.removeEventListener("focusin", keepFocus, true);
      stack.splice(stack.indexOf(dialog), 1);
      if (dialog.open) dialog.close();
      dialog.remove();
      shade.remove();
      if ((inside || document.activeElement === document.body) && before?.isConnected) before.focus({ preventScroll: true });
      resolve(answer);
      // The further action runs after the dialog has answered, so its caller sees false first.
      if (after) {
        const f = after;
        queueMicrotask(f);
      }
    };
    if (o.other) {
      const other = o.other;
      const b = el("button", { type: "button", class: "other" }, other.label);
      b.addEventListener("click", () => {
        after = other.action ?? other.run ?? null;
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
    const recheck = () => {
      if (error.textContent) check();
    };
    form.addEventListener("input", recheck);
    form.addEventListener("change", recheck);
    dialog.addEventListener("cancel", (e) => {
      e.preventDefault();
      close(false);
    });
    // Closed from outside (its close() called by a script): answered as cancelled, never left waiting.
    dialog.addEventListener("close", () => close(false));
    // Tab and Shift-Tab go round the dialog's own controls in the order they stand; Escape cancels.
    dialog.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && !e.defaultPrevented && !e.isComposing) {
        e.preventDefault();
        close(false);
        return;
      }
      if (e.key !== "Tab" || e.defaultPrevented) return;
      const all = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(shown);
      if (!all.length) return;
      const first = all[0], last = all[all.length - 1];
      const at = document.activeElement;
      if (e.shiftKey && (at === first || !dialog.contains(at))) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (at === last || !dialog.contains(at))) {
        e.preventDefault();
        first.focus();
      }
    });
    dialog.append(form);
    document.body.append(shade, dialog);
    dialog.show();
    stack.push(dialog);
    document.addEventListener("focusin", keepFocus, true);
    (o.focus ?? ok).focus();
  });
}

/**
 * Whether any dialog of the page is open. Every dialog stands directly in the body (the modal dialogs here,
 * the palette), so only the body's own children are looked at: asked at every key, a search of the whole
 * page would go through every element of a long contract.
 */
export function dialogOpen(): boolean {
  for (const c of document.body.children) if (c instanceof HTMLDialogElement && c.open) return true;
  return false;
}

export type NoticeKind = "info" | "warning" | "error";

let current: HTMLElement | null = null;
const INFO_MS = 5000;

/**
 * Shows a notice, one at a time: inside the topmost open dialog when there is one (so it is not under the
 * dialog's shade, and goes with it), else at the foot of the page. Info goes after 5 s; warnings and errors
 * stay until dismissed or replaced. An error says so in words: its text begins "Error: ".
 */
export function notice(message: string, kind: NoticeKind = "info"): HTMLElement {
  current?.remove();
  const dismiss = el("button", { type: "button", class: "notice-close", title: "Dismiss", "aria-label": "Dismiss" }, "×");
  const text = el("span", { class: "notice-text" }, kind === "error" ? el("span", { class: "notice-label" }, "Error: ") : null, message);
  const n = el("div", { class: `notice ${kind}`, role: kind === "error" ? "alert" : "status" }, text, dismiss);
  dismiss.addEventListener("click", () => {
    n.remove();
    if (current === n) current = null;
  });
  const dialogs = document.querySelectorAll("dialog[open]");
  (dialogs.length ? dialogs[dialogs.length - 1] : document.body).appendChild(n);
  current = n;
  if (kind === "info")
    setTimeout(() => {
      if (current === n) {
        n.remove();
        current = null;
      }
    }, INFO_MS);
  return n;
}

/** The platform's own file chooser for the accepted types (".docx,.pdf"); the chosen file, or null. */
export function pickFile(accept: string): Promise<File | null> {
  return new Promise((resolve) => {
    const input = el("input", { type: "file", accept, hidden: true });
    let done = false;
    const finish = (f: File | null) => {
      if (done) return;
      done = true;
      input.remove();
      resolve(f);
    };
    input.addEventListener("change", () => finish(input.files?.[0] ?? null));
    input.addEventListener("cancel", () => finish(null));
    document.body.append(input);
    input.click();
  });
}

/** A field: the label text, the input and an optional hint. */
export function field(label: string, input: HTMLElement, hint?: string): HTMLLabelElement {
  return el("label", { class: "field" }, el("span", { class: "label" }, label), input, hint ? el("span", { class: "hint" }, hint) : null);
}

/** A check: the checkbox and, beside it, the label text and the hint. */
export function check(label: string, box: HTMLInputElement, hint?: string): HTMLLabelElement {
  return el("label", { class: "check" }, box, el("span", {}, el("span", { class: "label" }, label), hint ? el("span", { class: "hint" }, hint) : null));
}

/** The number a size field holds: an empty field counts as 0, anything else that is not a whole number as none. */
function sizeOf(text: string): number {
  const t = text.trim();
  if (!t) return 0;
  return /^\d+$/.test(t) ? Number(t) : NaN;
}

/** The message for a table size the dialog refuses, or null when both numbers are fine. */
export function tableSizeError(rows: string, cols: string): string | null {
  const r = sizeOf(rows), c = sizeOf(cols);
  if (!(r >= 1 && r <= 50)) return "Enter between 1 and 50 rows.";
  if (!(c >= 1 && c <= 12)) return "Enter between 1 and 12 columns.";
  return null;
}

export const TABLE_HINT = "Tip: press Tab to move between cells (Tab in the last cell adds a row), or paste straight from Excel or Google Sheets.";

/** Asks for the size of a new table and inserts it at the cursor; the editor takes the focus after, either way. */
export async function insertTableDialog(view: EditorView): Promise<boolean> {
  const size = (value: string, name: string) => el("input", { type: "number", name, value, inputMode: "numeric" });
  const rows = size("4", "rows"), cols = size("3", "cols");
  const header = el("input", { type: "checkbox", name: "header", checked: true });
  const body = el("div", { class: "fields table-size" },
    el("div", { class: "row" }, field("Rows", rows), field("Columns", cols)),
    check("Repeat header row on every page", header),
    el("p", { class: "note" }, TABLE_HINT));
  const shown = modal({ title: "Insert table", body, ok: "Insert Table", focus: rows, valid: () => tableSizeError(rows.value, cols.value) });
  // The sizes are checked here, with the dialog's own message, not by the browser's validation.
  if (rows.form) rows.form.noValidate = true;
  const ok = await shown;
  if (ok) insertTable(sizeOf(rows.value), sizeOf(cols.value), header.checked)(view.state, view.dispatch);
  view.focus();
  return ok;
}
