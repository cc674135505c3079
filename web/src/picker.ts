// The cross-reference picker, and the numbering the page computes for itself when it runs without the
// core (the browser preview).
import type { Node as PMNode } from "prosemirror-model";
import { el, modal } from "./dialogs";
import type { DocView, Entry, XrefForm, XrefText } from "./services/docview";

/** Another document of the deal whose clauses a reference may point to. */
export interface OtherDocument {
  id: string;
  short: string;
  targets(): Promise<Entry[]>;
}

export interface Picked {
  target: string;
  form: XrefForm;
  doc?: string;
}

const FORMS: [XrefForm, string][] = [["number", "Number"], ["number_title", "Number and title"], ["title", "Title"], ["page", "Page"]];

/** How a target reads in the list's search: "Footnote 3", or the number, two spaces and the title. */
export function describe(e: Entry): string {
  if (e.kind === "footnote") return `Footnote ${e.number}`;
  return e.title ? `${e.number}  ${e.title}` : e.number;
}

/** The targets whose description holds the query, ignoring case. */
export function filterTargets(targets: readonly Entry[], query: string): Entry[] {
  const q = query.trim().toLowerCase();
  return q ? targets.filter((t) => describe(t).toLowerCase().includes(q)) : [...targets];
}

/** What a reference in the form would read for the target. */
export function reads(e: Entry, form: XrefForm): string {
  switch (form) {
    case "number_title":
      return e.title ? `${e.number} (${e.title})` : e.number;
    case "title":
      return e.title || "(no title: choose another form)";
    case "page":
      return "page number";
    default:
      return e.number;
  }
}

/** Asks which target and form a new cross-reference takes; null when cancelled. */
export async function pickTarget(own: readonly Entry[], lastForm: XrefForm, others: readonly OtherDocument[] = []): Promise<Picked | null> {
  let doc: OtherDocument | null = null;
  let targets: readonly Entry[] = own;
  let reading = false;
  let failed: string | null = null;
  const read = new Map<string, Entry[]>();
  let shownList: Entry[] = [];
  let chosen = -1;
  let form: XrefForm = FORMS.some(([f]) => f === lastForm) ? lastForm : "number";

  const search = el("input", { type: "search", placeholder: "Find a clause, footnote or list item", "aria-label": "Find a clause, footnote or list item", spellcheck: false, autocomplete: "off" });
  const list = el("div", { class: "picker-list", role: "listbox", "aria-label": "Targets", tabIndex: -1 });
  const preview = el("p", { class: "picker-reads" });
  const formButtons = FORMS.map(([f, label]) => {
    const b = el("button", { type: "button", role: "radio", "aria-checked": String(f === form), "data-form": f }, label);
    b.addEventListener("click", () => {
      form = f;
      draw();
    });
    return b;
  });
  const forms = el("div", { class: "segmented picker-forms", role: "radiogroup", "aria-label": "Reads as" }, ...formButtons);
  let inSelect: HTMLSelectElement | null = null;
  if (others.length) {
    inSelect = el("select", { "aria-label": "In" }, el("option", { value: "" }, "This document"), ...others.map((o) => el("option", { value: o.id }, o.short)));
    inSelect.addEventListener("change", () => {
      doc = others.find((o) => o.id === inSelect!.value) ?? null;
      failed = null;
      chosen = -1;
      if (!doc) {
        targets = own;
        draw();
        return;
      }
      const d = doc;
      const have = read.get(d.id);
      if (have) {
        targets = have;
        draw();
        return;
      }
      reading = true;
      targets = [];
      draw();
      d.targets().then((t) => {
        read.set(d.id, t);
        if (doc === d) targets = t;
      }, (e) => {
        if (doc === d) failed = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
      }).finally(() => {
        if (doc === d) reading = false;
        draw();
      });
    });
  }

  const confirm = () => (list.closest("dialog")?.querySelector("button.primary") as HTMLButtonElement | null)?.click();

  function draw(): void {
    if (doc && form === "page") form = "number";
    for (const b of formButtons) {
      b.setAttribute("aria-checked", String(b.dataset.form === form));
      b.hidden = !!doc && b.dataset.form === "page";
    }
    shownList = filterTargets(targets, search.value);
    if (chosen >= shownList.length) chosen = shownList.length - 1;
    if (chosen < 0 && shownList.length && search.value.trim()) chosen = 0;
    const items = shownList.map((t, i) => {
      const item = el("div", { class: "picker-item" + (i === chosen ? " chosen" : ""), role: "option", "aria-selected": String(i === chosen), "data-id": t.id },
        el("span", { class: "picker-number" }, t.kind === "footnote" ? `fn ${t.number}` : t.number), " ", el("span", { class: "picker-title" }, t.title));
      item.style.paddingLeft = `${6 + 14 * Math.max(0, t.depth ?? 0)}px`;
      item.addEventListener("click", () => {
        chosen = i;
        draw();
      });
      item.addEventListener("dblclick", () => {
        chosen = i;
        draw();
        confirm();
      });
      return item;
    });
    if (!items.length) {
      const text = failed !== null ? `It could not be read: ${failed}`
        : reading ? "The clauses of that document are still being read."
        : targets.length ? "Nothing matches."
        : doc ? "That document has no clauses, footnotes or legal lists to refer to yet."
        : "This document has no clauses, footnotes or legal lists to refer to yet.";
      list.replaceChildren(el("p", { class: "picker-empty" }, text));
    } else list.replaceChildren(...items);
    items[chosen]?.scrollIntoView?.({ block: "nearest" });
    const t = shownList[chosen];
    preview.textContent = t ? `Reads: ${reads(t, form)}${doc ? `, from ${doc.short}` : ""}` : "";
  }

  const move = (e: KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    if (!shownList.length) return;
    e.preventDefault();
    chosen = e.key === "ArrowDown" ? Math.min(shownList.length - 1, chosen + 1) : Math.max(0, chosen - 1);
    draw();
  };
  search.addEventListener("input", () => {
    chosen = -1;
    draw();
  });
  search.addEventListener("keydown", move);
  list.addEventListener("keydown", move);

  const body = el("div", { class: "picker" },
    inSelect ? el("label", { class: "picker-in" }, "In ", inSelect) : null,
    search, list, forms, preview);
  draw();
  const ok = await modal({
    title: "Insert cross-reference", body, ok: "Insert", focus: search, wide: false,
    valid: () => (reading ? "The clauses of that document are still being read." : !shownList[chosen] ? "Choose what the reference points to." : null),
  });
  const t = shownList[chosen];
  const other = doc as OtherDocument | null;
  if (!ok || !t) return null;
  return other ? { target: t.id, form, doc: other.id } : { target: t.id, form };
}

// ---- the browser preview's numbering --------------------------------------------------------------------

/** A view of the document computed in the page, for the browser preview: numbers by position, no lint. */
export function previewView(doc: PMNode): DocView {
  const clauses: Entry[] = [];
  const footnotes: Entry[] = [];
  const walk = (node: PMNode, prefix: string, depth: number) => {
    let n = 0;
    node.forEach((child) => {
      if (child.type.name === "clause") {
        n++;
        const number = prefix ? `${prefix}.${n}` : String(n);
        const first = child.firstChild;
        const id = child.attrs.id;
        if (typeof id === "string") clauses.push({ id, kind: "clause", number, title: (first?.textContent ?? "").trim(), depth });
        walk(child, number, depth + 1);
      } else walk(child, prefix, depth);
    });
  };
  walk(doc, "", 0);
  doc.descendants((node) => {
    if (node.type.name === "footnote" && typeof node.attrs.id === "string") footnotes.push({ id: node.attrs.id, kind: "footnote", number: String(footnotes.length + 1), title: "", depth: 0 });
    return true;
  });
  const targets = [...clauses, ...footnotes];
  const byId = new Map(targets.map((t) => [t.id, t]));
  const xrefs: XrefText[] = [];
  const seen = new Set<string>();
  doc.descendants((node) => {
    if (node.type.name !== "xref" || (typeof node.attrs.doc === "string" && node.attrs.doc)) return true;
    const target = String(node.attrs.target ?? ""), form = (node.attrs.form ?? "number") as XrefForm;
    const key = `${target}\n${form}`;
    if (seen.has(key)) return true;
    seen.add(key);
    const t = byId.get(target);
    if (!t) xrefs.push({ target, form, text: null, problem: "missing", why: "points to text that was deleted" });
    else if (form === "page") xrefs.push({ target, form, text: null, problem: null, why: null });
    else if (form === "title" && !t.title) xrefs.push({ target, form, text: null, problem: "no_title", why: "points to something without a title; show its number instead" });
    else xrefs.push({ target, form, text: reads(t, form), problem: null, why: null });
    return true;
  });
  return { lang: "en", clauses, targets, xrefs, labels: {}, issues: [], terms: [], locks: [] };
}
