// Copy and paste: clean HTML and plain text for other programs, the editor's own annotated form for
// itself, and the order in which a paste is read.
import { DOMSerializer, type Fragment, type Mark, type Node as PMNode, type Slice } from "prosemirror-model";
import type { EditorState } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { clipboardSerializer } from "../model/schema";
import { CLIPBOARD_MARKER, isOwnCopy, tsvToTableHtml } from "../paste";
import { docViewOf } from "./shown";
import { refText, type DocView } from "./docview";

export const OWN_CLIPBOARD_TYPE = "application/x-quillmark";

export interface CopyContext {
  clauses: { [id: string]: string };
  footnotes: { [id: string]: string };
  labels: { [id: string]: string };
  /** The computed view the reference texts come from. */
  view: DocView | null;
  lang: string;
}

/** Number by id, for the entries of a kind. */
function numbers(v: DocView | null, kind: string): { [id: string]: string } {
  const out: { [id: string]: string } = {};
  for (const e of [...(v?.clauses ?? []), ...(v?.targets ?? [])]) if (e.kind === kind && e.number && !(e.id in out)) out[e.id] = e.number;
  return out;
}

/** The copy context from the computed view's latest document view. */
export function contextOf(state: EditorState): CopyContext {
  const v = docViewOf(state);
  return {
    clauses: numbers(v, "clause"),
    footnotes: numbers(v, "footnote"),
    labels: v?.labels ?? {},
    view: v,
    lang: v?.lang ?? "de",
  };
}

function esc(s: string): string {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

const SAFE_LINK = /^(?:https?:|mailto:)/i;
const PLAIN_MARKS: { [k: string]: string } = { strong: "strong", em: "em", underline: "u", strike: "s", sup: "sup", sub: "sub" };

class Writer {
  html = "";
  blocks: string[] = [];
  notes: { num: string; html: string; text: string }[] = [];
  noteCount = 0;
  constructor(private ctx: CopyContext) {}

  inline(node: PMNode): { html: string; text: string } {
    let html = "", text = "";
    node.forEach((child) => {
      const r = this.inlineNode(child);
      html += r.html;
      text += r.text;
    });
    return { html, text };
  }

  private wrapMarks(marks: readonly Mark[], inner: string): string {
    let out = inner;
    for (let i = marks.length - 1; i >= 0; i--) {
      const m = marks[i];
      const tag = PLAIN_MARKS[m.type.name];
      if (tag) out = `<${tag}>${out}</${tag}>`;
      else if (m.type.name === "link" && typeof m.attrs.href === "string" && SAFE_LINK.test(m.attrs.href)) {
        out = `<a href="${esc(m.attrs.href)}">${out}</a>`;
      }
    }
    return out;
  }

  private inlineNode(node: PMNode): { html: string; text: string } {
    if (node.isText) return { html: this.wrapMarks(node.marks, esc(node.text!)), text: node.text! };
    switch (node.type.name) {
      case "hard_break":
        return { html: "<br>", text: "\n" };
      case "xref": {
        const t = refText(this.ctx.view, node.attrs.target, node.attrs.form);
        return { html: this.wrapMarks(node.marks, esc(t)), text: t };
      }
      case "footnote": {
        const num = (node.attrs.id && this.ctx.footnotes[node.attrs.id]) || String(++this.noteCount);
        const parts: { html: string; text: string }[] = [];
        node.forEach((p) => parts.push(this.inline(p)));
        this.notes.push({ num, html: parts.map((p) => p.html).join(" "), text: parts.map((p) => p.text).join(" ") });
        return { html: `<sup>${esc(num)}</sup>`, text: num };
      }
      default:
        return { html: "", text: node.textContent };
    }
  }

  block(node: PMNode, out: { html: string[]; text: string[] }): void {
    const id = node.attrs.id as string | null;
    switch (node.type.name) {
      case "paragraph": {
        const r = this.inline(node);
        out.html.push(`<p>${r.html}</p>`);
        out.text.push(r.text);
        break;
      }
      case "clause": {
        const num = id ? this.ctx.clauses[id] : undefined;
        node.forEach((child) => {
          if (child.type.name === "clause_heading") {
            const r = this.inline(child);
            const lead = num ? esc(num) + " " : "";
            out.html.push(`<p><strong>${lead}${r.html}</strong></p>`);
            out.text.push((num ? num + " " : "") + r.text);
          } else this.block(child, out);
        });
        break;
      }
      case "clause_heading": {
        const r = this.inline(node);
        out.html.push(`<p><strong>${r.html}</strong></p>`);
        out.text.push(r.text);
        break;
      }
      case "list": {
        const items: string[] = [];
        node.forEach((item) => {
          const label = item.attrs.id ? this.ctx.labels[item.attrs.id] : undefined;
          const inner = { html: [] as string[], text: [] as string[] };
          item.forEach((c) => this.block(c, inner));
          if (label && inner.html.length) {
            inner.html[0] = inner.html[0].replace(/^<p>/, `<p>${esc(label)} `);
            inner.text[0] = `${label} ${inner.text[0]}`;
          }
          items.push(`<li>${inner.html.join("")}</li>`);
          out.text.push(...inner.text);
        });
        const tag = node.attrs.kind === "bullet" ? "ul" : "ol";
        out.html.push(`<${tag}>${items.join("")}</${tag}>`);
        break;
      }
      case "table": {
        const rows: string[] = [];
        node.forEach((row) => {
          const cells: string[] = [], texts: string[] = [];
          row.forEach((cell) => {
            const inner = { html: [] as string[], text: [] as string[] };
            cell.forEach((c) => this.block(c, inner));
            const tag = row.attrs.header ? "th" : "td";
            cells.push(`<${tag}>${inner.html.join("")}</${tag}>`);
            texts.push(inner.text.join(" "));
          });
          rows.push(`<tr>${cells.join("")}</tr>`);
          out.text.push(texts.join("\t"));
        });
        out.html.push(`<table>${rows.join("")}</table>`);
        break;
      }
      case "figure":
        out.html.push(`<p>${esc(node.textContent)}</p>`);
        out.text.push(node.textContent);
        break;
      case "signature_block":
        node.forEach((c) => this.block(c, out));
        break;
      case "signatory": {
        const t = [node.attrs.party, node.attrs.name, node.attrs.capacity].filter((x) => typeof x === "string" && x).join(", ");
        out.html.push(`<p>${esc(t)}</p>`);
        out.text.push(t);
        break;
      }
      default:
        if (node.isTextblock) {
          const r = this.inline(node);
          out.html.push(`<p>${r.html}</p>`);
          out.text.push(r.text);
        } else node.forEach((c) => this.block(c, out));
    }
  }
}

/** Clean HTML and plain text of some content for other programs: no ids, classes or marker. */
export function cleanCopy(fragment: Fragment, ctx: CopyContext): { html: string; text: string } {
  const w = new Writer(ctx);
  const out = { html: [] as string[], text: [] as string[] };
  let inlineHtml = "", inlineText = "";
  const flush = () => {
    if (inlineHtml || inlineText) {
      out.html.push(`<p>${inlineHtml}</p>`);
      out.text.push(inlineText);
      inlineHtml = inlineText = "";
    }
  };
  fragment.forEach((node) => {
    if (node.isInline) {
      const holder = node.type.schema.nodes.paragraph.create(null, node);
      const r = w.inline(holder);
      inlineHtml += r.html;
      inlineText += r.text;
    } else {
      flush();
      w.block(node, out);
    }
  });
  flush();
  for (const n of w.notes) {
    out.html.push(`<p><sup>${esc(n.num)}</sup> ${n.html}</p>`);
    out.text.push(`${n.num} ${n.text}`);
  }
  return { html: out.html.join(""), text: out.text.join("\n\n") };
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
  data.setData(OWN_CLIPBOARD_TYPE, ownCopyHtml(slice, view.state));
  event.preventDefault();
  if (cut && view.editable) view.dispatch(view.state.tr.deleteSelection().scrollIntoView().setMeta("uiEvent", "cut"));
  return true;
}

/** Paste: the editor's own form when it carries this installation's marker, else tab-separated text as a table. */
export function onPaste(view: EditorView, event: ClipboardEvent): boolean {
  const data = event.clipboardData;
  if (!data) return false;
  const own = data.getData(OWN_CLIPBOARD_TYPE);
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
