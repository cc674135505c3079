// Copy and paste: clean HTML and plain text for other programs, the editor's own annotated form for
// itself, and the order in which a paste is read.
import { DOMSerializer, type Fragment, type Mark, type Node as PMNode, type Slice } from "prosemirror-model";
import type { EditorState } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { clipboardSerializer } from "../model/schema";
import { CLIPBOARD_MARKER, isOwnCopy, tsvToTableHtml } from "../paste";
import { refText, shown } from "./shown";

export const OWN_TYPE = "application/x-quillmark";

/** What the clean flavours write out of the latest document view. */
export interface CopyContext {
  /** The clause or footnote number shown for an id, if any. */
  number(id: string): string | undefined;
  /** A list item's label, if any. */
  label(id: string): string | undefined;
  /** What a cross-reference shows. */
  ref(target: string, form: string): string;
  lang: string;
}

/** The copy context of the draft's last document view; German while there is none. */
export function contextOf(state: EditorState): CopyContext {
  const part = shown(state);
  const view = part?.view ?? null;
  const numbers = new Map<string, string>();
  for (const e of [...(Array.isArray(view?.targets) ? view!.targets : []), ...(Array.isArray(view?.clauses) ? view!.clauses : [])]) {
    if (e && typeof e.id === "string" && typeof e.number === "string" && e.number && !numbers.has(e.id)) numbers.set(e.id, e.number);
  }
  const labels = view && view.labels && typeof view.labels === "object" ? view.labels : {};
  return {
    number: (id) => numbers.get(id),
    label: (id) => (typeof labels[id] === "string" && labels[id] ? labels[id] : undefined),
    ref: (target, form) => refText(part, target, form).text,
    lang: typeof view?.lang === "string" && view.lang ? view.lang : "de",
  };
}

function esc(s: string): string {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

const NBSP = "\u00a0";
const OPENING = new Set(["\u201c", "\u00ab", "\u201e", "\u2018", "\u201a", "\u2039", "\"", "'", "\u00bb"]);
const CLOSING = new Set(["\u201d", "\u00bb", "\u201c", "\u2019", "\u203a", "\"", "'", "\u00ab"]);
const SAFE_LINK = /^(?:https?:|mailto:)./i;
const PLAIN_TAGS: { [k: string]: string } = { strong: "strong", em: "em", underline: "u", strike: "s", sup: "sup", sub: "sub" };

/** The tags a text's marks put around it, outermost first. */
function tagsOf(marks: readonly Mark[]): [string, string][] {
  const strong = marks.some((m) => m.type.name === "strong");
  const out: [string, string][] = [];
  for (const m of marks) {
    const name = m.type.name;
    if (PLAIN_TAGS[name]) out.push([`<${PLAIN_TAGS[name]}>`, `</${PLAIN_TAGS[name]}>`]);
    else if (name === "small_caps") out.push(['<span style="font-variant:small-caps">', "</span>"]);
    else if (name === "link") {
      const href = typeof m.attrs.href === "string" ? m.attrs.href.trim() : "";
      if (SAFE_LINK.test(href)) out.push([`<a href="${esc(href)}">`, "</a>"]);
    } else if (name === "definition" && !strong) out.push(["<strong>", "</strong>"]);
  }
  return out;
}

function termOf(node: PMNode | null): string | null {
  const m = node?.marks.find((x) => x.type.name === "definition");
  return m ? String(m.attrs.term ?? "") : null;
}

type Piece = { html: string; text: string };

/** Writes content as clean HTML and text pieces; the notes and the footnote counter go with it. */
class Writer {
  html: string[] = [];
  text: string[] = [];
  notes: { num: string; html: string; text: string }[] = [];
  waiting: string | null = null;
  constructor(private readonly ctx: CopyContext, public counter = 0) {}

  private piece(html: string, text: string): void {
    this.html.push(html);
    this.text.push(text);
  }

  /** A node's inline children. */
  inline(node: PMNode): Piece {
    const [open, close] = this.ctx.lang === "en" ? ["\u201c", "\u201d"] : ["\u00ab", "\u00bb"];
    let html = "", text = "";
    const kids: PMNode[] = [];
    node.forEach((c) => kids.push(c));
    kids.forEach((child, i) => {
      if (child.isText) {
        const caps = child.marks.some((m) => m.type.name === "caps");
        const t = caps ? child.text!.toUpperCase() : child.text!;
        const term = termOf(child);
        // A term that already stands in quotation marks in the text gets no second pair.
        const prev = kids[i - 1], next = kids[i + 1];
        const quotedBefore = !!prev?.isText && OPENING.has(prev.text!.slice(-1));
        const quotedAfter = !!next?.isText && CLOSING.has(next.text!.charAt(0));
        const opens = term !== null && termOf(prev ?? null) !== term && !quotedBefore;
        const closes = term !== null && termOf(next ?? null) !== term && !quotedAfter;
        let inner = esc(t);
        for (const [a, b] of tagsOf(child.marks).reverse()) inner = a + inner + b;
        html += (opens ? open : "") + inner + (closes ? close : "");
        text += (opens ? open : "") + t + (closes ? close : "");
        return;
      }
      switch (child.type.name) {
        case "hard_break":
          html += "<br>";
          text += "\n";
          break;
        case "xref": {
          const t = typeof child.attrs.doc === "string" && child.attrs.doc
            ? (typeof child.attrs.shown === "string" ? child.attrs.shown : "")
            : this.ctx.ref(String(child.attrs.target ?? ""), String(child.attrs.form ?? "number"));
          html += esc(t);
          text += t;
          break;
        }
        case "footnote": {
          this.counter++;
          const id = child.attrs.id;
          const num = (typeof id === "string" && this.ctx.number(id)) || String(this.counter);
          const parts: Piece[] = [];
          child.forEach((para) => parts.push(this.inline(para)));
          this.notes.push({ num, html: parts.map((x) => x.html).join("<br>"), text: parts.map((x) => x.text).join("\n    ") });
          html += `<sup>${esc(num)}</sup>`;
          text += `[${num}]`;
          break;
        }
        default:
          html += esc(child.textContent);
          text += child.textContent;
      }
    });
    return { html, text };
  }

  private paragraph(node: PMNode, indent: number, prefix: string | null): void {
    const r = this.inline(node);
    const lead = [this.waiting, prefix].filter((x) => !!x).join(" ");
    this.waiting = null;
    const html = (lead ? esc(lead) + NBSP : "") + r.html;
    const style = indent > 0 ? ` style="margin-left:${indent * 2}em"` : "";
    const p = `<p${style}>${html}</p>`;
    const pad = "    ".repeat(indent);
    this.piece(node.attrs.style === "quote" ? `<blockquote>${p}</blockquote>` : p, (lead ? lead + " " : "") + r.text.split("\n").map((l) => pad + l).join("\n"));
  }

  private own(line: string, indent: number): void {
    const style = indent > 0 ? ` style="margin-left:${indent * 2}em"` : "";
    this.piece(`<p${style}>${esc(line)}</p>`, "    ".repeat(indent) + line);
  }

  private flushWaiting(indent: number): void {
    if (this.waiting) this.own(this.waiting, indent);
    this.waiting = null;
  }

  block(node: PMNode, indent: number, prefix: string | null = null): void {
    const id = typeof node.attrs.id === "string" ? node.attrs.id : null;
    switch (node.type.name) {
      case "paragraph":
        this.paragraph(node, indent, prefix);
        break;
      case "clause": {
        this.flushWaiting(indent);
        const num = (id && this.ctx.number(id)) || "";
        node.forEach((child) => {
          if (child.type.name === "clause_heading") {
            if (child.content.size > 0) {
              const r = this.inline(child);
              this.piece(`<p><strong>${num ? esc(num) + NBSP : ""}${r.html}</strong></p>`, (num ? num + " " : "") + r.text);
            } else if (num) this.waiting = num;
          } else this.block(child, indent);
        });
        this.flushWaiting(indent);
        break;
      }
      case "clause_heading": {
        const r = this.inline(node);
        this.piece(`<p><strong>${r.html}</strong></p>`, r.text);
        break;
      }
      case "list":
        node.forEach((item) => this.block(item, indent));
        break;
      case "list_item": {
        const label = (id && this.ctx.label(id)) || "\u2013";
        node.forEach((child, _o, i) => {
          if (i === 0 && child.type.name === "paragraph") this.block(child, indent, label);
          else this.block(child, indent + 1);
        });
        break;
      }
      case "table": {
        const rows: string[] = [], lines: string[] = [];
        node.forEach((row) => {
          const cells: string[] = [], texts: string[] = [];
          row.forEach((cell) => {
            const r = this.cell(cell);
            const tag = row.attrs.header ? "th" : "td";
            const span = (cell.attrs.colspan > 1 ? ` colspan="${cell.attrs.colspan}"` : "") + (cell.attrs.rowspan > 1 ? ` rowspan="${cell.attrs.rowspan}"` : "");
            cells.push(`<${tag}${span}>${r.html}</${tag}>`);
            texts.push(r.text);
          });
          rows.push(`<tr>${cells.join("")}</tr>`);
          lines.push(texts.join("\t"));
        });
        this.piece(`<table border="1" cellspacing="0" cellpadding="4" style="border-collapse:collapse">${rows.join("")}</table>`, lines.join("\n"));
        break;
      }
      case "table_row":
      case "table_cell":
      case "signature_block":
        node.forEach((c) => this.block(c, indent));
        break;
      case "figure": {
        const t = node.textContent;
        if (t) this.piece(`<p><em>${esc(t)}</em></p>`, t);
        break;
      }
      case "signatory": {
        const t = [node.attrs.party, node.attrs.name, node.attrs.capacity].filter((x) => typeof x === "string" && x).join(", ");
        this.piece(`<p>${esc(t)}</p>`, t);
        break;
      }
      default:
        if (node.isInline) {
          const r = this.inline(node.type.schema.nodes.paragraph.create(null, node));
          this.piece(`<p>${r.html}</p>`, r.text);
        } else if (node.isTextblock) this.paragraph(node, indent, prefix);
        else node.forEach((c) => this.block(c, indent));
    }
  }

  /** A table cell, by a writer of its own that continues the footnote counter and hands its notes back. */
  private cell(cell: PMNode): Piece {
    const w = new Writer(this.ctx, this.counter);
    cell.forEach((c) => w.block(c, 0));
    this.counter = w.counter;
    this.notes.push(...w.notes);
    const text = w.text.flatMap((t) => t.split("\n")).map((l) => l.trim()).filter((l) => l).join(" ");
    return { html: w.html.join(""), text };
  }
}

/** Clean HTML and plain text of some content for other programs: no ids, classes, data or marker. */
export function cleanCopy(content: Fragment, ctx: CopyContext): { html: string; text: string } {
  const w = new Writer(ctx);
  if (content.firstChild?.isInline) {
    const r = w.inline(content.firstChild.type.schema.nodes.paragraph.create(null, content));
    w.html.push(`<p>${r.html}</p>`);
    w.text.push(r.text);
  } else content.forEach((node) => w.block(node, 0));
  let html = w.html.join(""), text = w.text.join("\n\n");
  if (w.notes.length) {
    html += "<hr>" + w.notes.map((n) => `<p><sup>${esc(n.num)}</sup>${NBSP}${n.html}</p>`).join("");
    text += "\n\n" + w.notes.map((n) => `[${n.num}] ${n.text}`).join("\n");
  }
  return { html, text };
}

/** The editor's own annotated HTML of a slice, carrying this installation's marker. */
export function ownCopyHtml(slice: Slice, state: EditorState): string {
  let { content, openStart, openEnd } = slice;
  const context: unknown[] = [];
  while (openStart > 1 && openEnd > 1 && content.childCount === 1 && content.firstChild!.childCount === 1) {
    openStart--;
    openEnd--;
    const node = content.firstChild!;
    context.push(node.type.name, node.attrs !== (node.type as unknown as { defaultAttrs: unknown }).defaultAttrs ? node.attrs : null);
    content = node.content;
  }
  const serializer: DOMSerializer = clipboardSerializer({ ...CLIPBOARD_MARKER }, state.schema);
  const wrap = document.createElement("div");
  wrap.appendChild(serializer.serializeFragment(content, { document }));
  const first = wrap.firstElementChild;
  if (first) first.setAttribute("data-pm-slice", `${openStart} ${openEnd} ${JSON.stringify(context)}`);
  return wrap.innerHTML;
}

/** Copy and cut: writes the clean HTML, the plain text and the editor's own form. */
export function onCopy(view: EditorView, event: ClipboardEvent, cut: boolean): boolean {
  const sel = view.state.selection;
  const data = event.clipboardData;
  if (sel.empty || !data) return false;
  const slice = sel.content();
  const clean = cleanCopy(slice.content, contextOf(view.state));
  data.clearData();
  data.setData("text/html", clean.html);
  data.setData("text/plain", clean.text);
  data.setData(OWN_TYPE, ownCopyHtml(slice, view.state));
  event.preventDefault();
  if (cut && view.editable) view.dispatch(view.state.tr.deleteSelection().scrollIntoView().setMeta("uiEvent", "cut"));
  return true;
}

/** Paste: the editor's own form when it carries this installation's marker, else tab-separated text as a table. */
export function onPaste(view: EditorView, event: ClipboardEvent): boolean {
  const data = event.clipboardData;
  if (!data) return false;
  const own = data.getData(OWN_TYPE);
  if (own && isOwnCopy(own)) {
    event.preventDefault();
    view.pasteHTML(own, event);
    return true;
  }
  const html = data.getData("text/html");
  if (!html || !/<table[\s>]/i.test(html)) {
    const table = tsvToTableHtml(data.getData("text/plain"));
    if (table) {
      event.preventDefault();
      view.pasteHTML(table, event);
      return true;
    }
  }
  return false;
}
