// The dialogs the commands ask through. Each resolves to the answer, or null when cancelled. Texts from a
// document (names, file names, the words around a place) go in as text nodes, never as markup.
import { check, el, field, modal } from "./dialogs";
import { parseLength, showLength, type Unit } from "./lengths";
import type { LocalChange } from "./model/local";
import type { Version } from "./bridge";
import { DIFFERS } from "./paragraph";

/** "Several" where the selected paragraphs differ. */
export const DIFFERENT = DIFFERS;
export type Shared<T> = T | null | typeof DIFFERS;

const textInput = (value: string, props: { [k: string]: unknown } = {}) =>
  el("input", { type: "text", value, spellcheck: false, ...props });
const box = (checked: boolean) => el("input", { type: "checkbox", checked });
const note = (text: string) => el("p", { class: "note" }, text);

/** Local time as the version dialogs show it: day, short month, year, hours and minutes. */
export function savedAt(ms: number): string {
  return new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" }).format(new Date(ms));
}

const newestFirst = (versions: readonly Version[]) => [...versions].sort((a, b) => b.created_ms - a.created_ms);

// ---- names -------------------------------------------------------------------------------------------------

export async function askVersionName(suggested: string): Promise<{ name: string; agreed: boolean } | null> {
  const name = textInput(suggested);
  const agreed = box(false);
  const body = el("div", { class: "fields" },
    field("Name", name, "For example “Draft sent to client”. Versions cannot be changed or deleted."),
    check("Agreed with the other side", agreed, "Text that still reads as it does now counts as settled: a later change to it is marked reopened."));
  const shown = modal({ title: "Save version", body, ok: "Save Version", focus: name, valid: () => (name.value.trim() ? null : "Give the version a name.") });
  name.select();
  return (await shown) ? { name: name.value.trim(), agreed: agreed.checked } : null;
}

export async function askAuthorName(current: string): Promise<string | null> {
  const name = textInput(current, { autocomplete: "name" });
  const body = el("div", { class: "fields" }, field("Name", name, "Shown with every change you make, in this document and in documents you open later."));
  const shown = modal({ title: "Your name", body, ok: "Save", focus: name, valid: () => (name.value.trim() ? null : "Give a name.") });
  name.select();
  return (await shown) ? name.value.trim() : null;
}

// ---- versions -------------------------------------------------------------------------------------------------

export async function askAgreedVersions(versions: readonly Version[]): Promise<{ mark: string[]; unmark: string[] } | null> {
  const rows = newestFirst(versions).map((v) => {
    const marked = !!v.agreed;
    let hint = `Saved ${savedAt(v.created_ms)}.`;
    if (v.agreed) {
      hint = `Saved ${savedAt(v.created_ms)}. Marked agreed` + (v.agreed.by ? ` by ${v.agreed.by}` : "") + (v.agreed.at ? `, ${savedAt(v.agreed.at)}` : "") + ".";
    }
    return { v, marked, input: box(marked), hint };
  });
  const body = el("div", { class: "fields" },
    note("Text that still reads as it does in the last agreed version counts as settled: a later change to it is marked reopened."),
    ...rows.map((r) => check(r.v.name, r.input, r.hint)));
  if (!(await modal({ title: "Agreed versions", body, ok: "Save", focus: rows[0]?.input }))) return null;
  return {
    mark: rows.filter((r) => r.input.checked && !r.marked).map((r) => r.v.id),
    unmark: rows.filter((r) => !r.input.checked && r.marked).map((r) => r.v.id),
  };
}

export async function askWhichVersion(file: string, versions: readonly Version[]): Promise<string | null> {
  const list = newestFirst(versions);
  const select = el("select", {}, ...list.map((v, i) => el("option", { value: v.id, selected: i === 0 }, `${v.name} (${savedAt(v.created_ms)})`)));
  const body = el("div", { class: "fields" },
    note(`“${file}” no longer carries the mark that says which version you sent: another program, or Word’s Inspect Document, removed it. Choose the version you sent them. Their paragraphs are then matched to it by their text.`),
    field("Their file answers", select, "Usually the version you exported with tracked changes and sent."));
  return (await modal({ title: "Which version does it answer?", body, ok: "Bring In", focus: select })) ? select.value : null;
}

// ---- export ----------------------------------------------------------------------------------------------------

export interface ExportChoice {
  recipient: string;
  archival: boolean;
  toc: boolean;
}

export async function askExport(last: ExportChoice, blacklineFrom: string | null, downloaded: boolean): Promise<ExportChoice | null> {
  const recipient = textInput(last.recipient, { placeholder: "Client, Court, Counterparty…" });
  const toc = box(last.toc), archival = box(last.archival);
  const body = el("div", { class: "fields" },
    downloaded ? null : field("For", recipient, "Recorded with the export, so you can later see what went to whom."),
    check("Table of contents", toc, "On its own page before the first clause."),
    check("PDF/A for filing", archival, "PDF/A-2b, for courts and archives."),
    blacklineFrom !== null
      ? note(`Every change since “${blacklineFrom}” is drawn into the text: inserted words underlined, deleted words struck through where they were, a bar beside each changed paragraph. A cover page counts the changes and lists the held ones.`)
      : null,
    note(downloaded ? "The PDF is made from the current text, in this browser, and downloaded. It carries no author or software name."
      : "The PDF is made from a saved version of the current text. It carries no author or software name."));
  const ok = await modal({ title: blacklineFrom !== null ? "Export Blackline PDF" : "Export PDF", body, ok: downloaded ? "Download" : "Choose File…", focus: downloaded ? toc : recipient });
  return ok ? { recipient: downloaded ? last.recipient.trim() : recipient.value.trim(), archival: archival.checked, toc: toc.checked } : null;
}

// ---- reports -------------------------------------------------------------------------------------------------------

export interface ImportReport {
  title: string;
  lead: string;
  complete?: string | null;
  sections: { heading: string | null; items: { what: string; why: string; examples: string[] }[] }[];
  versionNote: string | null;
}

/** The report of an import or template; resolves when it is closed. */
export async function showImportReport(r: ImportReport): Promise<void> {
  const body = el("div", { class: "report" }, el("p", { class: "lead" }, r.lead), r.complete ? el("p", {}, r.complete) : null);
  for (const s of r.sections) {
    if (s.heading) body.append(el("h3", {}, s.heading));
    body.append(el("ul", {}, ...s.items.map((i) => el("li", {},
      el("span", { class: "what" }, i.what), " ", el("span", { class: "why" }, i.why),
      i.examples.length ? el("span", { class: "examples" }, " ", i.examples.map((x) => `“${x}”`).join(" · ")) : null))));
  }
  if (r.versionNote) body.append(note(r.versionNote));
  await modal({ title: r.title, body, ok: "Start Editing", cancel: false, wide: true });
}

// ---- header and footer -----------------------------------------------------------------------------------------------

export interface HfLine {
  left: string;
  center: string;
  right: string;
}
export interface HeaderFooter {
  all: { header: HfLine; footer: HfLine };
  first: { header: HfLine; footer: HfLine } | null;
}

const PARTS: [keyof HfLine, string, string][] = [["left", "Left", "left"], ["center", "Centre", "centre"], ["right", "Right", "right"]];
const empty = (): HfLine => ({ left: "", center: "", right: "" });

/** The three fields of a row stand as tall as the longest text, and grow together as text is typed. */
export function fitRow(fields: HTMLTextAreaElement[]): void {
  for (const f of fields) f.style.height = "auto";
  const tallest = Math.max(...fields.map((f) => f.scrollHeight));
  for (const f of fields) f.style.height = `${tallest + 2}px`;
}

export async function askHeaderFooter(current: HeaderFooter): Promise<HeaderFooter | null> {
  let last: HTMLTextAreaElement | null = null;
  const rows: HTMLTextAreaElement[][] = [];
  const grid = (value: { header: HfLine; footer: HfLine }, first: boolean) => {
    const fields: { header: HTMLTextAreaElement[]; footer: HTMLTextAreaElement[] } = { header: [], footer: [] };
    const g = el("div", { class: "hf-grid" }, el("span", {}), ...PARTS.map(([, head]) => el("span", { class: "hf-head" }, head)));
    for (const [row, name] of [["header", "Header"], ["footer", "Footer"]] as const) {
      g.append(el("span", { class: "hf-row" }, name));
      for (const [key, , lower] of PARTS) {
        const t = el("textarea", { rows: 1, spellcheck: false, value: value[row][key], "aria-label": `${name}, ${lower}${first ? ", first page" : ""}` });
        t.style.textAlign = key;
        t.addEventListener("focus", () => { last = t; });
        fields[row].push(t);
        g.append(t);
      }
      const line = fields[row];
      rows.push(line);
      for (const t of line) t.addEventListener("input", () => fitRow(line));
    }
    return { g, fields };
  };
  const all = grid(current.all, false);
  const first = grid(current.first ?? { header: empty(), footer: empty() }, true);
  const different = box(current.first !== null);
  first.g.hidden = !different.checked;
  different.addEventListener("change", () => {
    first.g.hidden = !different.checked;
    if (different.checked) {
      for (const r of rows) fitRow(r);
      first.fields.header[0].focus();
    }
  });
  const insert = (text: string, label: string, tip: string) => {
    const b = el("button", { type: "button", title: tip }, label);
    b.addEventListener("mousedown", (e) => e.preventDefault());
    b.addEventListener("click", () => {
      const t = last ?? all.fields.header[0];
      const s = t.selectionStart ?? t.value.length, e = t.selectionEnd ?? s;
      t.setRangeText(text, s, e, "end");
      t.dispatchEvent(new Event("input", { bubbles: true }));
      t.focus();
    });
    return b;
  };
  const body = el("div", { class: "header-footer" }, all.g,
    check("Different first page", different, "For a cover page or the first page of a letter."), first.g,
    el("div", { class: "hf-insert" }, el("span", { class: "label" }, "Insert"),
      insert("{page}", "Page number", "Inserts {page}, printed as the number of the page"),
      insert("{pages}", "Number of pages", "Inserts {pages}, printed as the number of pages")),
    note("“Page {page} of {pages}” prints “Page 3 of 12”. Shift-Return starts a new line."));
  // Return confirms; Shift-Return is a new line in the field.
  body.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" || e.shiftKey || e.isComposing || !(e.target instanceof HTMLTextAreaElement)) return;
    e.preventDefault();
    e.target.form?.requestSubmit();
  });
  const shown = modal({ title: "Header and Footer", body, ok: "Apply", wide: true, focus: all.fields.header[0] });
  for (const r of rows) fitRow(r);
  if (!(await shown)) return null;
  const read = (f: { header: HTMLTextAreaElement[]; footer: HTMLTextAreaElement[] }) => ({
    header: { left: f.header[0].value, center: f.header[1].value, right: f.header[2].value },
    footer: { left: f.footer[0].value, center: f.footer[1].value, right: f.footer[2].value },
  });
  return { all: read(all.fields), first: different.checked ? read(first.fields) : null };
}

// ---- indents and spacing ------------------------------------------------------------------------------------------------

export interface LocalShown {
  align: Shared<string>;
  indent_left_tw: Shared<number>;
  indent_right_tw: Shared<number>;
  indent_first_tw: Shared<number>;
  space_before_tw: Shared<number>;
  space_after_tw: Shared<number>;
  keep_with_next: Shared<boolean>;
  page_break_before: Shared<boolean>;
}

const MAX_TW = 31680;
const ALIGNMENTS: [string, string][] = [["", "As the style"], ["left", "Left"], ["center", "Centre"], ["right", "Right"], ["justify", "Justified"]];

function lengthField(name: string, v: Shared<number>, unit: "cm" | "in" | "pt"): HTMLInputElement {
  return textInput(typeof v === "number" ? showLength(v, unit) : "", { name, placeholder: v === DIFFERENT ? "Several" : "As the style" });
}

/** The Indents and Spacing dialog: only the fields the person changed, a field set back to the style's as null. */
export async function askParagraph(shown: LocalShown, unit: Unit): Promise<LocalChange | null> {
  const align = el("select", { name: "align" },
    shown.align === DIFFERENT ? el("option", { value: "several", disabled: true, selected: true }, "Several") : null,
    ...ALIGNMENTS.map(([v, label]) => el("option", { value: v, selected: shown.align !== DIFFERENT && (shown.align ?? "") === v }, label)));
  const alignFirst = align.value;
  const lengths: [keyof LocalChange, string, HTMLInputElement, "indent" | "space"][] = [
    ["indent_left_tw", "Left indent", lengthField("indent_left_tw", shown.indent_left_tw, unit), "indent"],
    ["indent_right_tw", "Right indent", lengthField("indent_right_tw", shown.indent_right_tw, unit), "indent"],
    ["space_before_tw", "Space before", lengthField("space_before_tw", shown.space_before_tw, "pt"), "space"],
    ["space_after_tw", "Space after", lengthField("space_after_tw", shown.space_after_tw, "pt"), "space"],
  ];
  const firstText = lengths.map(([, , input]) => input.value);
  const f = shown.indent_first_tw;
  const firstKind = el("select", { name: "first_line" },
    f === DIFFERENT ? el("option", { value: "several", disabled: true, selected: true }, "Several") : null,
    el("option", { value: "style", selected: f === null }, "As the style"),
    el("option", { value: "none", selected: f === 0 }, "None"),
    el("option", { value: "first", selected: typeof f === "number" && f > 0 }, "First line"),
    el("option", { value: "hanging", selected: typeof f === "number" && f < 0 }, "Hanging"));
  const by = textInput(typeof f === "number" && f !== 0 ? showLength(Math.abs(f), unit) : "", { name: "indent_first_tw", placeholder: f === DIFFERENT ? "Several" : "" });
  const kindFirst = firstKind.value, byFirst = by.value;
  const usable = () => {
    by.disabled = firstKind.value !== "first" && firstKind.value !== "hanging";
  };
  usable();
  firstKind.addEventListener("change", () => {
    usable();
    if (!by.disabled && !by.value) by.focus();
  });
  const checkOf = (v: Shared<boolean>) => {
    const b = box(v === true);
    b.indeterminate = v === DIFFERENT;
    return b;
  };
  const keep = checkOf(shown.keep_with_next), brk = checkOf(shown.page_break_before);
  keep.name = "keep_with_next";
  brk.name = "page_break_before";
  const unitName = unit === "in" ? "inches" : "centimetres";
  const body = el("div", { class: "fields paragraph" },
    field("Alignment", align),
    el("div", { class: "row" }, el("span", { class: "label" }, "Indents"), field("Left", lengths[0][2]), field("Right", lengths[1][2])),
    el("div", { class: "row" }, field("First line", firstKind), field("By", by)),
    el("div", { class: "row" }, el("span", { class: "label" }, "Spacing"), field("Before", lengths[2][2]), field("After", lengths[3][2])),
    el("div", { class: "row" }, el("span", { class: "label" }, "Pages"),
      check("Keep with next", keep, "On the same page as the paragraph after it."), check("Page break before", brk, "Starts a new page.")),
    note(`An empty field keeps the style's. Indents in ${unitName}, spacing in points; type “cm”, “in” or “pt” to use another.`));
  let change: LocalChange = {};
  const example = (kind: "indent" | "space") => (kind === "space" ? "6 pt" : unit === "in" ? "0.5 in" : "1.25 cm");
  const valid = (): string | null => {
    const out: { [k: string]: unknown } = {};
    if (align.value !== alignFirst) out.align = align.value || null;
    for (let i = 0; i < lengths.length; i++) {
      const [key, name, input, kind] = lengths[i];
      if (input.value === firstText[i]) continue;
      const tw = parseLength(input.value, kind === "space" ? "pt" : unit);
      const low = key === "indent_left_tw" || key === "indent_right_tw" ? -MAX_TW : 0;
      if (tw !== null && (Number.isNaN(tw) || tw > MAX_TW || tw < low))
        return `${name}: write a length such as ${example(kind)}${low === 0 ? ", not below zero" : ""}.`;
      out[key] = tw;
    }
    if (firstKind.value !== kindFirst || by.value !== byFirst) {
      const k = firstKind.value;
      if (k === "style") out.indent_first_tw = null;
      else if (k === "none") out.indent_first_tw = 0;
      else if (k === "first" || k === "hanging") {
        const name = k === "first" ? "First line" : "Hanging";
        const tw = parseLength(by.value, unit);
        if (tw === null) return `${name}: write by how much.`;
        if (Number.isNaN(tw) || tw > MAX_TW || tw < 0) return `${name}: write a length such as ${example("indent")}, not below zero.`;
        out.indent_first_tw = k === "first" ? tw : -tw;
      }
    }
    for (const [key, b, was] of [["keep_with_next", keep, shown.keep_with_next], ["page_break_before", brk, shown.page_break_before]] as const) {
      if (b.indeterminate) continue;
      if (b.checked !== (was === true) || (was === DIFFERENT)) out[key] = b.checked ? true : null;
    }
    change = out as LocalChange;
    return null;
  };
  return (await modal({ title: "Indents and Spacing", body, ok: "Apply", focus: align, valid })) ? change : null;
}

export async function askHeadingBreak(on: boolean): Promise<boolean | null> {
  const b = box(on);
  const body = el("div", { class: "fields" }, check("Page break before", b, "The clause starts a new page."),
    note("A clause title takes its alignment, indents and spacing from the clause numbering."));
  return (await modal({ title: "Indents and Spacing", body, ok: "Apply", focus: b })) ? b.checked : null;
}

// ---- rename ---------------------------------------------------------------------------------------------------------------

export interface RenameRow {
  key: string;
  before: string;
  text: string;
  after: string;
  location: string;
}

export interface RenamePlanShown {
  /** The places renamed for sure: the definition and the uses that start with the old words. */
  sure: number;
  forms: RenameRow[];
  cased: RenameRow[];
  locked: number;
}

export async function askRename(old: string, plan: RenamePlanShown, taken: (name: string) => boolean): Promise<{ name: string; keys: string[] } | null> {
  const name = textInput(old);
  const uses = Math.max(0, plan.sure - 1);
  const ticks: { row: RenameRow; input: HTMLInputElement }[] = [];
  const group = (title: string, hint: string, rows: RenameRow[]) => {
    if (!rows.length) return null;
    return el("fieldset", { class: "rename-group" }, el("legend", {}, title), el("span", { class: "hint" }, hint),
      ...rows.map((row) => {
        const input = box(false);
        ticks.push({ row, input });
        return el("label", { class: "check" }, input,
          el("span", {}, row.before, el("b", {}, row.text), row.after, " ", el("span", { class: "hint" }, row.location)));
      }));
  };
  const lockedNote = plan.locked > 0
    ? note(`${plan.locked === 1 ? "One place is" : `${plan.locked} places are`} in clauses locked as agreed and ${plan.locked === 1 ? "is" : "are"} left as ${plan.locked === 1 ? "it is" : "they are"}.`)
    : null;
  const body = el("div", { class: "fields" },
    field("New name", name, `The definition and ${uses === 1 ? "its 1 use" : `its ${uses} uses`} are renamed; a use with an ending keeps it. One Undo puts it all back.`),
    group("In another form", "Not renamed unless ticked: the new name takes their place, so check the ending after.", plan.forms),
    group("Written otherwise", "The same words in other capitals: often an ordinary word, sometimes the term written carelessly.", plan.cased),
    lockedNote);
  const valid = () => {
    const n = name.value.trim();
    if (!n) return "Give the term a name.";
    if (n === old) return "That is its name now.";
    if (taken(n)) return `“${n}” is defined already.`;
    return null;
  };
  const shown = modal({ title: `Rename “${old}”`, body, ok: "Rename", wide: true, focus: name, valid });
  name.select();
  return (await shown) ? { name: name.value.trim(), keys: ticks.filter((t) => t.input.checked).map((t) => t.row.key) } : null;
}
