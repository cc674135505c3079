// A small element builder for the page's own controls.

type Child = Node | string | null | undefined | false;

/** A new element of the tag with the class set, the other properties assigned and the children appended. */
export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: { [k: string]: unknown } = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null) continue;
    if (k === "class") {
      if (v) node.className = String(v);
    } else if (k.startsWith("aria-") || k.startsWith("data-") || k === "role") {
      node.setAttribute(k, String(v));
    } else {
      (node as unknown as { [k: string]: unknown })[k] = v;
    }
  }
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    node.append(c);
  }
  return node;
}

// Writes that change only what differs: writing an attribute its value again still has the browser match the
// element's style again and tell every observer, so controls redrawn at each frame would cost that for nothing.

/** Sets the attribute when its value differs. */
export function setAttr(e: Element, name: string, value: string): void {
  if (e.getAttribute(name) !== value) e.setAttribute(name, value);
}

/**
 * Sets the element's text when it differs. Where the element holds one text node, that node's data is
 * changed: the browser then lays the text out again rather than taking a node away and making a new one.
 */
export function setText(e: Node, text: string): void {
  const t = e.firstChild;
  if (t && t.nodeType === 3 /* a text node */ && !t.nextSibling && text !== "") {
    if ((t as Text).data !== text) (t as Text).data = text;
  } else if (e.textContent !== text) e.textContent = text;
}

/** Sets the element's title when it differs; null takes it away. */
export function setTitle(e: HTMLElement, title: string | null): void {
  if (title === null) {
    if (e.hasAttribute("title")) e.removeAttribute("title");
  } else if (e.title !== title) e.title = title;
}

/** Disables or enables the control when that differs. */
export function setDisabled(e: { disabled: boolean }, off: boolean): void {
  if (e.disabled !== off) e.disabled = off;
}
