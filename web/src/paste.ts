// Pasted HTML cleaned down to what the plain parse rules read, the installation marker that tells the
// editor's own copies apart, and tab-separated text as a table.

const TOKEN_KEY = "ov.clipboardToken";
const TOKEN_RE = /^[0-9a-f-]{36}$/;

function randomUuid(): string {
  const c = globalThis.crypto as Crypto & { randomUUID?: () => string };
  if (typeof c.randomUUID === "function") return c.randomUUID();
  const b = new Uint8Array(16);
  c.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** This installation's clipboard token, kept in the web view's storage. */
export function clipboardToken(): string {
  try {
    const storage = globalThis.localStorage;
    const stored = storage.getItem(TOKEN_KEY);
    if (stored !== null && TOKEN_RE.test(stored)) return stored;
    const fresh = randomUuid();
    storage.setItem(TOKEN_KEY, fresh);
    return fresh;
  } catch {
    // No storage: the token lives for this page load only.
    return randomUuid();
  }
}

/** The marker attributes every top-level element of an own copy carries. */
export const CLIPBOARD_MARKER: { readonly [k: string]: string } = Object.freeze({ "data-ov-clip": clipboardToken() });

/** Whether the HTML carries this installation's marker, written exactly so. */
export function isOwnCopy(html: string): boolean {
  return html.includes(`data-ov-clip="${CLIPBOARD_MARKER["data-ov-clip"]}"`);
}

const REMOVED = "style, script, noscript, meta, link, title, template, iframe, object, embed, img, svg, canvas, video, audio, input, button, select, textarea, head";
const BLOCK_TAGS = new Set(["P", "DIV", "UL", "OL", "LI", "TABLE", "THEAD", "TBODY", "TFOOT", "TR", "TD", "TH", "BLOCKQUOTE", "H1", "H2", "H3", "H4", "H5", "H6", "PRE"]);
const INLINE_WRAPPERS = "span, font, mark, small, big, abbr, cite, code, kbd, samp, var, ins, label, center";
const MSO_IGNORE = /mso-list\s*:\s*ignore/i;
const SAFE_HREF = /^(?:https?:|mailto:)/i;

function unwrap(el: Element): void {
  const parent = el.parentNode;
  if (!parent) return;
  while (el.firstChild) parent.insertBefore(el.firstChild, el);
  parent.removeChild(el);
}

function wrapChildren(el: Element, tag: string): void {
  const doc = el.ownerDocument;
  const w = doc.createElement(tag);
  while (el.firstChild) w.appendChild(el.firstChild);
  el.appendChild(w);
}

function isBold(weight: string): boolean {
  const w = weight.trim().toLowerCase();
  if (w === "bold" || w === "bolder") return true;
  const n = Number(w);
  return Number.isFinite(n) && n >= 600 && n <= 900;
}

function removeComments(root: Node): void {
  const walker = root.ownerDocument!.createTreeWalker(root, 128 | 64 /* comments, processing instructions */);
  const dead: Node[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) dead.push(n);
  for (const n of dead) n.parentNode?.removeChild(n);
}

/** Pasted HTML cleaned down to text, paragraphs, lists, tables, safe links and the plain marks. */
export function sanitizeHtml(html: string): string {
  if (isOwnCopy(html)) return html;
  const doc = new DOMParser().parseFromString(html, "text/html");
  const body = doc.body;
  for (const el of Array.from(doc.querySelectorAll(REMOVED))) el.remove();
  for (const el of Array.from(body.querySelectorAll("[style]"))) {
    if (MSO_IGNORE.test(el.getAttribute("style") ?? "")) el.remove();
  }
  for (const el of Array.from(body.querySelectorAll("*")).reverse()) if (el.tagName.includes(":")) unwrap(el);
  removeComments(body);
  for (const el of Array.from(body.querySelectorAll("[style]")) as HTMLElement[]) {
    const st = el.style;
    if (isBold(st.fontWeight) && !el.closest("b, strong")) wrapChildren(el, "strong");
    if (st.fontStyle.toLowerCase() === "italic" && !el.closest("i, em")) wrapChildren(el, "em");
    const deco = `${st.textDecoration} ${st.textDecorationLine}`.toLowerCase();
    if (deco.includes("underline") && !el.closest("u")) wrapChildren(el, "u");
    if (deco.includes("line-through") && !el.closest("s, del, strike")) wrapChildren(el, "s");
  }
  for (const h of Array.from(body.querySelectorAll("h1, h2, h3, h4, h5, h6"))) {
    const p = doc.createElement("p");
    const strong = doc.createElement("strong");
    while (h.firstChild) strong.appendChild(h.firstChild);
    p.appendChild(strong);
    h.replaceWith(p);
  }
  // Innermost first: querySelectorAll is in document order, so walk it backwards.
  for (const div of Array.from(body.querySelectorAll("div")).reverse()) {
    if (Array.from(div.children).some((c) => BLOCK_TAGS.has(c.tagName))) unwrap(div);
  }
  for (const el of Array.from(body.querySelectorAll(INLINE_WRAPPERS)).reverse()) unwrap(el);
  for (const tr of Array.from(body.querySelectorAll("tr"))) {
    const cells = Array.from(tr.children).filter((c) => c.tagName === "TD" || c.tagName === "TH");
    if (tr.closest("thead") || (cells.length > 0 && cells.every((c) => c.tagName === "TH"))) tr.setAttribute("data-header", "");
  }
  for (const el of Array.from(body.querySelectorAll("*"))) {
    const tag = el.tagName;
    for (const attr of Array.from(el.attributes)) {
      const keep = (tag === "A" && attr.name === "href") || (tag === "TR" && attr.name === "data-header") ||
        ((tag === "TD" || tag === "TH") && (attr.name === "colspan" || attr.name === "rowspan"));
      if (!keep) el.removeAttribute(attr.name);
    }
  }
  for (const a of Array.from(body.querySelectorAll("a"))) {
    if (!SAFE_HREF.test(a.getAttribute("href") ?? "")) unwrap(a);
  }
  return body.innerHTML;
}

function escapeHtml(s: string): string {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** The HTML of a table made from tab-separated lines, or null when the text is not tabular. */
export function tsvToTableHtml(text: string): string | null {
  const lines = text.replace(/\r\n?/g, "\n").split("\n").filter((l) => l !== "");
  if (lines.length < 2) return null;
  const rows = lines.map((l) => l.split("\t"));
  const cols = rows[0].length;
  if (cols < 2 || cols > 12 || rows.some((r) => r.length !== cols)) return null;
  const body = rows.map((r, i) => `<tr${i === 0 ? ' data-header=""' : ""}>` +
    r.map((c) => `<td><p>${escapeHtml(c.trim())}</p></td>`).join("") + "</tr>").join("");
  return `<table><tbody>${body}</tbody></table>`;
}
