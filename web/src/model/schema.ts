// The page's editor schema: the shared schema file's node and mark types with how each is drawn,
// which HTML each reads back, and the annotated form the editor writes for its own copies.
import {
  DOMSerializer, Fragment, Schema,
  type DOMOutputSpec, type Mark, type MarkSpec, type Node as PMNode, type NodeSpec, type ParseRule,
  type TagParseRule,
} from "prosemirror-model";
import shared from "../../../ov-model/schema.json";
import { localCss } from "./local";

type Json = null | boolean | number | string | Json[] | { [k: string]: Json };
type Attrs = { [k: string]: Json };

interface SharedEntry {
  attrs?: { [name: string]: { default?: Json } };
  [key: string]: unknown;
}
interface SharedFile {
  format?: string;
  nodes: { [name: string]: SharedEntry };
  marks: { [name: string]: SharedEntry };
}

/** The shared schema file as read. */
export const sharedSchema: SharedFile = shared as unknown as SharedFile;

/** Node types that carry a stable "id". */
export const ID_TYPES: ReadonlySet<string> = new Set([
  "paragraph", "clause", "list", "list_item", "table", "table_row", "table_cell",
  "figure", "signature_block", "signatory", "footnote",
]);

function isPlainObject(v: unknown): v is { [k: string]: unknown } {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** Attributes of an own-form element, or null when its "data-ov-attrs" is not a JSON object. */
function ownAttrs(dom: HTMLElement): Attrs | null {
  const text = dom.getAttribute("data-ov-attrs") ?? "{}";
  try {
    const v: unknown = JSON.parse(text);
    return isPlainObject(v) ? (v as Attrs) : null;
  } catch {
    return null;
  }
}

// ---- drawing helpers --------------------------------------------------------------------------

const STYLE_CLASS = /(?:^|\s)s-([a-z_]+)(?=\s|$)/;

function localOf(node: PMNode): { [k: string]: unknown } | null {
  const l = node.attrs.local;
  return isPlainObject(l) ? l : null;
}

/** The inline style of a font mark, in points and plain colours. */
export function fontStyle(attrs: { family?: unknown; size_hpt?: unknown; color?: unknown }): string {
  const parts: string[] = [];
  const family = typeof attrs.family === "string" ? attrs.family.replace(/[;"'<>\\]/g, "") : "";
  if (family) {
    const generic = /sans|carlito/i.test(family) ? "sans-serif" : "serif";
    parts.push(`font-family:"${family}",${generic}`);
  }
  if (attrs.size_hpt !== null && attrs.size_hpt !== undefined) {
    const n = Number(attrs.size_hpt);
    // A size that is not a whole number of half points fitting 32 unsigned bits is drawn as no size.
    if (Number.isInteger(n) && n > 0 && n <= 0xffffffff) parts.push(`font-size:${n / 2}pt;--hpt:${n}`);
  }
  const color = typeof attrs.color === "string" ? attrs.color.replace(/[^#0-9a-fA-F]/g, "") : "";
  if (color) parts.push(`color:${color};--fc:${color}`);
  return parts.join(";");
}

const KIND_LABELS: { [k: string]: string } = {
  corporate: "Corporate",
  joint_dual: "Joint Dual (2 Signatories)",
  fund_gp: "Fund / LP / GP",
  individual: "Individual",
  uk_deed: "English Law Deed",
  power_of_attorney: "Power of Attorney",
};

function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}

/** The drawing of a signatory from its attributes. */
export function signatorySpec(attrs: { [k: string]: unknown }): DOMOutputSpec {
  const id = typeof attrs.id === "string" ? attrs.id : null;
  const party = str(attrs.party), name = str(attrs.name), capacity = str(attrs.capacity);
  const ex = attrs.execution;
  if (!isPlainObject(ex)) {
    return ["div", { class: "signatory", "data-id": id }, [party, name, capacity].filter(Boolean).join(", ")];
  }
  const kind = str(ex.kind) || "corporate";
  const witness = ex.witness === true;
  const secondName = str(ex.second_name), secondCap = str(ex.second_capacity);
  const full = kind === "joint_dual" || kind === "uk_deed" || witness || !!secondName || !!secondCap;
  const children: DOMOutputSpec[] = [];
  const meta: DOMOutputSpec[] = [];
  const role = str(ex.role);
  if (role) meta.push(["span", { class: "sig-role" }, role.toUpperCase()]);
  if (kind !== "corporate") meta.push(["span", { class: "sig-kind" }, KIND_LABELS[kind] ?? kind]);
  if (ex.qes_space === true) meta.push(["span", { class: "sig-kind" }, "QES"]);
  if (meta.length) children.push(["div", { class: "sig-meta" }, ...meta]);
  const partyLine = kind === "uk_deed" ? "EXECUTED AS A DEED by " + (party || "the Company") : party || name;
  if (partyLine) children.push(["div", { class: "sig-party" }, partyLine]);
  for (const line of str(ex.acting_through).split("\n")) {
    const t = line.trim();
    if (t) children.push(["div", { class: "sig-chain" }, t]);
  }
  const placeDate = str(ex.place_date);
  if (placeDate) children.push(["div", { class: "sig-sub" }, placeDate]);
  const first = [name, capacity].filter(Boolean).join(" / ") || "Authorized Signatory";
  const twoCols = kind === "joint_dual" || (kind === "uk_deed" && !witness) || (!witness && (!!secondName || !!secondCap));
  if (twoCols) {
    const second = [secondName, secondCap].filter(Boolean).join(" / ") ||
      (kind === "uk_deed" ? "Director / Secretary" : "2nd Signatory");
    children.push(["div", { class: "sig-cols" }, ["div", { class: "sig-col" }, first], ["div", { class: "sig-col" }, second]]);
  } else if (witness) {
    children.push(["div", { class: "sig-cols" }, ["div", { class: "sig-col" }, first],
      ["div", { class: "sig-col sig-witness" }, "In the presence of: Witness"]]);
  } else {
    children.push(["div", { class: "sig-col" }, first]);
  }
  return ["div", { class: full ? "signatory sig-full" : "signatory", "data-id": id, "data-kind": kind }, ...children];
}

interface NodeDrawing {
  toDOM: (node: PMNode) => DOMOutputSpec;
  parse: TagParseRule[];
  /** Selector of the element holding the content in the own form. */
  contentElement?: string;
}
interface MarkDrawing {
  toDOM: (mark: Mark) => DOMOutputSpec;
  parse: ParseRule[];
}

function cellSpan(dom: HTMLElement, name: string): number {
  const n = Number(dom.getAttribute(name));
  return Number.isInteger(n) && n >= 1 ? n : 1;
}

const NODE_DRAWINGS: { [name: string]: NodeDrawing | null } = {
  doc: null,
  text: null,
  paragraph: {
    toDOM(node) {
      const local = localOf(node);
      const attrs: { [k: string]: string | null } = {
        "data-id": node.attrs.id,
        class: "s-" + node.attrs.style + (local?.page_break_before === true ? " break-before" : ""),
      };
      if (node.attrs.local !== null) attrs["data-local"] = "";
      const css = localCss(local);
      if (css !== null) attrs.style = css;
      return ["p", attrs, 0];
    },
    parse: [
      {
        tag: "p",
        getAttrs(dom: HTMLElement) {
          const m = STYLE_CLASS.exec(dom.getAttribute("class") ?? "");
          return { style: m ? m[1] : "body" };
        },
      },
      { tag: "div", priority: 10 },
    ],
  },
  clause: {
    toDOM(node) {
      const breakBefore = localOf(node)?.page_break_before === true;
      return ["section", { class: breakBefore ? "clause break-before" : "clause", "data-id": node.attrs.id },
        ["div", { class: "clause-content" }, 0]];
    },
    parse: [
      {
        tag: "section.clause",
        getAttrs: (dom: HTMLElement) => (dom.querySelector(".clause-content") ? null : false),
        contentElement: ".clause-content",
      },
      { tag: "section.clause" },
    ],
    contentElement: ".clause-content",
  },
  clause_heading: {
    toDOM: () => ["div", { class: "clause-heading", role: "heading" }, 0],
    parse: [{ tag: "div.clause-heading" }, { tag: "h1" }, { tag: "h2" }, { tag: "h3" }, { tag: "h4" }],
  },
  list: {
    toDOM: (node) => [node.attrs.kind === "bullet" ? "ul" : "ol", { "data-id": node.attrs.id, "data-kind": node.attrs.kind }, 0],
    parse: [
      { tag: "ul", attrs: { kind: "bullet" } },
      { tag: "ol", getAttrs: (dom: HTMLElement) => ({ kind: dom.getAttribute("data-kind") === "legal" ? "legal" : "ordered" }) },
    ],
  },
  list_item: {
    toDOM: (node) => ["li", { "data-id": node.attrs.id }, 0],
    parse: [{ tag: "li" }],
  },
  table: {
    toDOM: (node) => ["table", { "data-id": node.attrs.id }, ["tbody", 0]],
    parse: [{ tag: "table" }],
  },
  table_row: {
    toDOM: (node) => ["tr", { "data-id": node.attrs.id, "data-header": node.attrs.header ? "" : null }, 0],
    parse: [{ tag: "tr", getAttrs: (dom: HTMLElement) => ({ header: dom.hasAttribute("data-header") }) }],
  },
  table_cell: {
    toDOM: (node) => ["td", { "data-id": node.attrs.id, colspan: String(node.attrs.colspan), rowspan: String(node.attrs.rowspan) }, 0],
    parse: [{
      tag: "td, th",
      getAttrs: (dom: HTMLElement) => ({ colspan: cellSpan(dom, "colspan"), rowspan: cellSpan(dom, "rowspan") }),
    }],
  },
  figure: {
    toDOM: (node) => ["figure", { "data-id": node.attrs.id }, ["figcaption", 0]],
    parse: [{ tag: "figure", contentElement: "figcaption" }],
    contentElement: "figcaption",
  },
  signature_block: {
    toDOM: (node) => ["div", { class: "signature-block", "data-id": node.attrs.id }, 0],
    parse: [],
  },
  signatory: {
    toDOM: (node) => signatorySpec(node.attrs),
    parse: [],
  },
  footnote: {
    toDOM: (node) => ["span", { class: "footnote", "data-id": node.attrs.id }, ["span", { class: "fn-body" }, 0]],
    parse: [],
  },
  xref: {
    toDOM: (node) => ["span", { class: "xref", "data-target": node.attrs.target, "data-form": node.attrs.form }, "[ref]"],
    parse: [],
  },
  hard_break: {
    toDOM: () => ["br"],
    parse: [{ tag: "br" }],
  },
};

const MARK_DRAWINGS: { [name: string]: MarkDrawing } = {
  definition: { toDOM: (m) => ["span", { class: "definition", "data-term": m.attrs.term }, 0], parse: [] },
  term_ref: { toDOM: (m) => ["span", { class: "term-ref", "data-term": m.attrs.term }, 0], parse: [] },
  link: {
    toDOM: (m) => ["a", { href: m.attrs.href, rel: "noopener noreferrer" }, 0],
    parse: [{ tag: "a[href]", getAttrs: (dom: HTMLElement) => ({ href: dom.getAttribute("href") }) }],
  },
  strong: { toDOM: () => ["strong", 0], parse: [{ tag: "strong" }, { tag: "b" }] },
  em: { toDOM: () => ["em", 0], parse: [{ tag: "em" }, { tag: "i" }] },
  underline: { toDOM: (m) => ["u", m.attrs.double === true ? { class: "double" } : {}, 0], parse: [{ tag: "u" }] },
  strike: { toDOM: () => ["s", 0], parse: [{ tag: "s" }, { tag: "del" }, { tag: "strike" }] },
  small_caps: { toDOM: () => ["span", { class: "small-caps" }, 0], parse: [] },
  caps: { toDOM: () => ["span", { class: "caps" }, 0], parse: [] },
  sup: { toDOM: () => ["sup", 0], parse: [{ tag: "sup" }] },
  sub: { toDOM: () => ["sub", 0], parse: [{ tag: "sub" }] },
  font: { toDOM: (m) => ["span", { class: "local-font", style: fontStyle(m.attrs) }, 0], parse: [] },
  highlight: { toDOM: (m) => ["mark", { "data-color": m.attrs.color }, 0], parse: [] },
};

function specAttrs(entry: SharedEntry): { [k: string]: { default?: Json } } | undefined {
  if (!entry.attrs) return undefined;
  const out: { [k: string]: { default?: Json } } = {};
  for (const [k, v] of Object.entries(entry.attrs)) out[k] = "default" in v ? { default: v.default } : {};
  return out;
}

function copyFlags(entry: SharedEntry): { [k: string]: unknown } {
  const out: { [k: string]: unknown } = {};
  for (const [k, v] of Object.entries(entry)) if (k !== "attrs") out[k] = v;
  return out;
}

/** Builds the editor schema from a shared schema file; fails naming a type that has no drawing. */
export function buildSchema(file: SharedFile): Schema {
  const nodes: { [name: string]: NodeSpec } = {};
  for (const [name, entry] of Object.entries(file.nodes)) {
    if (!(name in NODE_DRAWINGS)) throw new Error(`the editor has no drawing for the node type "${name}"`);
    const drawing = NODE_DRAWINGS[name];
    const spec: NodeSpec = { ...copyFlags(entry) };
    const attrs = specAttrs(entry);
    if (attrs) spec.attrs = attrs;
    // A required footnote id keeps the toolkit from wrapping pasted paragraphs in new footnotes.
    if (name === "footnote" && spec.attrs?.id) spec.attrs = { ...spec.attrs, id: {} };
    if (drawing) {
      spec.toDOM = drawing.toDOM;
      const own: TagParseRule = {
        tag: `[data-ov-node="${name}"]`,
        priority: 100,
        getAttrs: (dom: HTMLElement) => ownAttrs(dom) ?? false,
      };
      if (name === "footnote") {
        own.getContent = (dom: globalThis.Node, schema: Schema) => {
          try {
            const json: unknown = JSON.parse((dom as HTMLElement).getAttribute("data-ov-content") ?? "[]");
            return Fragment.fromJSON(schema, json);
          } catch {
            return Fragment.empty;
          }
        };
      } else if (drawing.contentElement) {
        const sel = drawing.contentElement;
        own.contentElement = (dom: HTMLElement) => dom.querySelector(sel) ?? dom;
      }
      spec.parseDOM = [own, ...drawing.parse];
    }
    nodes[name] = spec;
  }
  const marks: { [name: string]: MarkSpec } = {};
  for (const [name, entry] of Object.entries(file.marks)) {
    const drawing = MARK_DRAWINGS[name];
    if (!drawing) throw new Error(`the editor has no drawing for the mark type "${name}"`);
    const spec: MarkSpec = { ...copyFlags(entry), toDOM: drawing.toDOM };
    const attrs = specAttrs(entry);
    if (attrs) spec.attrs = attrs;
    spec.parseDOM = [
      { tag: `[data-ov-mark="${name}"]`, priority: 100, getAttrs: (dom: HTMLElement) => ownAttrs(dom) ?? false },
      ...drawing.parse,
    ];
    marks[name] = spec;
  }
  return new Schema({ nodes, marks });
}

/** The built schema. */
export const schema: Schema = buildSchema(sharedSchema);

// ---- the editor's own clipboard form ----------------------------------------------------------

function isDomNode(v: unknown): v is HTMLElement {
  return typeof v === "object" && v !== null && "nodeType" in v;
}

/** Adds attributes to the outer element of a drawing, whatever form the drawing has. */
function annotate(spec: DOMOutputSpec, extra: { [k: string]: string }): DOMOutputSpec {
  if (isDomNode(spec)) {
    for (const [k, v] of Object.entries(extra)) spec.setAttribute(k, v);
    return spec;
  }
  if (typeof spec === "object" && spec !== null && "dom" in spec && isDomNode((spec as { dom: unknown }).dom)) {
    const dom = (spec as { dom: HTMLElement }).dom;
    for (const [k, v] of Object.entries(extra)) dom.setAttribute(k, v);
    return spec;
  }
  if (Array.isArray(spec)) {
    const [tag, second, ...rest] = spec as unknown[];
    if (isPlainObject(second) && !isDomNode(second)) {
      return [tag, { ...second, ...extra }, ...rest] as unknown as DOMOutputSpec;
    }
    return (second === undefined ? [tag, extra] : [tag, extra, second, ...rest]) as unknown as DOMOutputSpec;
  }
  return spec;
}

class MarkedSerializer extends DOMSerializer {
  constructor(
    nodes: ConstructorParameters<typeof DOMSerializer>[0],
    marks: ConstructorParameters<typeof DOMSerializer>[1],
    private readonly marker: { [k: string]: string },
  ) {
    super(nodes, marks);
  }

  override serializeFragment(
    fragment: Fragment,
    options: { document?: Document } = {},
    target?: HTMLElement | DocumentFragment,
  ): HTMLElement | DocumentFragment {
    const out = super.serializeFragment(fragment, options, target);
    if (target !== undefined) return out;
    const doc = options.document ?? window.document;
    for (const child of Array.from(out.childNodes)) {
      if (child.nodeType === 1) {
        for (const [k, v] of Object.entries(this.marker)) (child as HTMLElement).setAttribute(k, v);
      } else if (child.nodeType === 3) {
        const span = doc.createElement("span");
        for (const [k, v] of Object.entries(this.marker)) span.setAttribute(k, v);
        out.replaceChild(span, child);
        span.appendChild(child);
      }
    }
    return out;
  }
}

/** A DOM serializer for the editor's own clipboard form, every top-level element carrying the marker. */
export function clipboardSerializer(marker: { [k: string]: string }, s: Schema = schema): DOMSerializer {
  const base = DOMSerializer.fromSchema(s);
  const nodes: { [k: string]: (node: PMNode) => DOMOutputSpec } = {};
  for (const [name, draw] of Object.entries(base.nodes)) {
    if (name === "text") {
      nodes[name] = draw;
    } else if (name === "footnote") {
      nodes[name] = (node) => [
        "span",
        {
          class: "footnote",
          "data-ov-node": "footnote",
          "data-ov-attrs": JSON.stringify(node.attrs),
          "data-ov-content": JSON.stringify(node.content.toJSON() ?? []),
        },
        " [" + node.textBetween(0, node.content.size, " ") + "]",
      ];
    } else {
      nodes[name] = (node) => annotate(draw(node), { "data-ov-node": name, "data-ov-attrs": JSON.stringify(node.attrs) });
    }
  }
  const marks: { [k: string]: (mark: Mark, inline: boolean) => DOMOutputSpec } = {};
  for (const [name, draw] of Object.entries(base.marks)) {
    marks[name] = (mark, inline) => annotate(draw(mark, inline), { "data-ov-mark": name, "data-ov-attrs": JSON.stringify(mark.attrs) });
  }
  return new MarkedSerializer(nodes, marks, marker);
}
