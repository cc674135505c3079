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
