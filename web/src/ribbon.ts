// The toolbar: a row of tabs and, under it, the chosen tab's tools in labelled groups. Every tool is a
// registry command named in `data-cmd` (the runner wires it); the few controls that are not commands are
// named elements whose state the formatting controls keep. Also: tidying groups emptied by hidden tools,
// separators that stay right when tools wrap, the tab row shedding parts when it does not fit, and the
// colour swatch menus.
import { el } from "./services/dom";
import { readStored, writeStored } from "./services/storage";

export interface Tool {
  cmd: string;
  label?: string;
  glyph?: string;
  toggle?: boolean;
}
export type Control = "typeface" | "size" | "style" | "colour" | "highlight";
export type Item = string | Tool | { control: Control };
export interface Group {
  label: string;
  items: Item[];
}
export interface Tab {
  id: string;
  label: string;
  groups: Group[];
}

// The drawn glyphs: 16 by 16 line drawings in the text's colour.
const G = {
  undo: '<path d="M5 4 2 7l3 3"/><path d="M2 7h7.5a4 4 0 0 1 0 8H7"/>',
  redo: '<path d="m11 4 3 3-3 3"/><path d="M14 7H6.5a4 4 0 0 0 0 8H9"/>',
  eraser: '<path d="m6 13 7.5-7.5-3-3L3 10l3 3h7"/><path d="m5.5 7.5 3 3"/>',
  left: '<path d="M2 3h12M2 6.3h8M2 9.6h12M2 13h8"/>',
  center: '<path d="M2 3h12M4 6.3h8M2 9.6h12M4 13h8"/>',
  right: '<path d="M2 3h12M6 6.3h8M2 9.6h12M6 13h8"/>',
  justify: '<path d="M2 3h12M2 6.3h12M2 9.6h12M2 13h12"/>',
  spacing: '<path d="M7 3h7M7 6.3h7M7 9.6h7M7 13h7"/><path d="M3.5 2v12M2 3.5 3.5 2 5 3.5M2 12.5 3.5 14 5 12.5"/>',
  newClause: '<path d="M2 3h8M2 6.3h8M2 9.6h5"/><path d="M12 9v5M9.5 11.5h5"/>',
  indent: '<path d="M7 3h7M7 6.3h7M7 9.6h7M2 13h12"/><path d="m2 4.5 2.5 2-2.5 2"/>',
  outdent: '<path d="M7 3h7M7 6.3h7M7 9.6h7M2 13h12"/><path d="m4.5 4.5-2.5 2 2.5 2"/>',
  up: '<path d="M8 13V3M4 7l4-4 4 4"/>',
  down: '<path d="M8 3v10M4 9l4 4 4-4"/>',
  marker: '<path d="m4 11 6.5-6.5 2 2L6 13H4z"/><path d="m9 6 2 2"/>',
  magnifier: '<circle cx="7" cy="7" r="4.2"/><path d="m10.2 10.2 3.3 3.3"/>',
  chevron: '<path d="m4 6 4 4 4-4"/>',
} as const;

const svg = (inner: string, size = 16) =>
  `<svg class="icon" width="${size}" height="${size}" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round">${inner}</svg>`;

/** The glyphs that are letters: shown as text in the format's own style. */
const LETTER = {
  bold: '<b aria-hidden="true">B</b>',
  italic: '<i aria-hidden="true">I</i>',
  underline: '<u aria-hidden="true">U</u>',
  strike: '<s aria-hidden="true">S</s>',
  sup: '<span aria-hidden="true">x<sup>2</sup></span>',
  sub: '<span aria-hidden="true">x<sub>2</sub></span>',
};

export const RIBBON: readonly Tab[] = [
  {
    id: "file", label: "File", groups: [
      { label: "Document", items: [{ cmd: "new", label: "New" }, { cmd: "new_from_template", label: "Word Template" }, { cmd: "open", label: "Open" }, { cmd: "start_over", label: "Reset Sample" }] },
      { label: "Versions", items: [{ cmd: "version", label: "Save Version" }, { cmd: "agreed_versions", label: "Agreed Versions" }] },
      { label: "Export", items: [{ cmd: "export_pdf", label: "Export PDF" }, { cmd: "export_docx", label: "Export Word" }, { cmd: "export_markdown", label: "Export Markdown" }] },
      { label: "Their Word File", items: [{ cmd: "write_back", label: "Save Back to Word" }, { cmd: "write_back_tracked", label: "Save Back Tracked" }] },
      { label: "You", items: [{ cmd: "your_name", label: "Your Name" }, { cmd: "settings", label: "Settings" }] },
    ],
  },
  {
    id: "home", label: "Home", groups: [
      { label: "Edit", items: [{ cmd: "undo", glyph: svg(G.undo) }, { cmd: "redo", glyph: svg(G.redo) }] },
      {
        label: "Font", items: [
          { control: "typeface" }, { control: "size" },
          { cmd: "format:strong", glyph: LETTER.bold }, { cmd: "format:em", glyph: LETTER.italic }, { cmd: "format:underline", glyph: LETTER.underline },
          { cmd: "format:strike", glyph: LETTER.strike }, { cmd: "format:sup", glyph: LETTER.sup }, { cmd: "format:sub", glyph: LETTER.sub },
          { control: "colour" }, { control: "highlight" }, { cmd: "clear_formatting", glyph: svg(G.eraser) },
        ],
      },
      {
        label: "Paragraph", items: [
          { control: "style" }, { cmd: "align:left", glyph: svg(G.left) }, { cmd: "align:center", glyph: svg(G.center) },
          { cmd: "align:right", glyph: svg(G.right) }, { cmd: "align:justify", glyph: svg(G.justify) }, { cmd: "paragraph", glyph: svg(G.spacing) },
        ],
      },
      {
        label: "Clause", items: [
          { cmd: "new_clause", glyph: svg(G.newClause) }, { cmd: "indent", glyph: svg(G.indent) }, { cmd: "outdent", glyph: svg(G.outdent) },
          { cmd: "move_up", glyph: svg(G.up) }, { cmd: "move_down", glyph: svg(G.down) },
        ],
      },
      { label: "Find", items: [{ cmd: "find", label: "Find" }, { cmd: "replace", label: "Replace" }] },
    ],
  },
  {
    id: "insert", label: "Insert", groups: [
      { label: "Blocks", items: [{ cmd: "insert_table", label: "Table" }, { cmd: "signature_block", label: "Signature Block" }] },
      { label: "References", items: [{ cmd: "footnote", label: "Footnote" }, { cmd: "xref", label: "Cross-reference" }] },
      { label: "Comments", items: [{ cmd: "new_note", label: "Internal Note" }, { cmd: "new_comment", label: "Comment for the Other Side" }] },
      { label: "Page", items: [{ cmd: "header_footer", label: "Header and Footer" }, { cmd: "numbering_style", label: "Numbering Style" }] },
    ],
  },
  {
    id: "review", label: "Review", groups: [
      { label: "Tracking", items: [{ cmd: "track_changes", toggle: true }, { cmd: "compare", label: "Compare" }, { cmd: "side_by_side", label: "Side by Side", toggle: true }, { cmd: "clause_history", label: "Clause History" }] },
      {
        label: "Changes", items: [
          { cmd: "prev_change", label: "Previous" }, { cmd: "next_change", label: "Next" }, { cmd: "accept_change", label: "Accept" },
          { cmd: "reject_change", label: "Reject" }, { cmd: "hold_change", label: "Hold" }, { cmd: "accept_all", label: "Accept All Except Held" },
          { cmd: "changes_by_kind", label: "By Kind", toggle: true },
        ],
      },
      { label: "Terms", items: [{ cmd: "term_uses", label: "Uses of Term" }, { cmd: "rename_term", label: "Rename Term" }] },
      { label: "Agreed", items: [{ cmd: "lock_clause", label: "Lock Clause" }, { cmd: "unlock_clause", label: "Unlock Clause" }] },
      { label: "Send", items: [{ cmd: "export_blackline", label: "Blackline PDF" }, { cmd: "export_docx_tracked", label: "Word Redline" }, { cmd: "export_issues_pdf", label: "Open Points" }] },
      { label: "Their Word File", items: [{ cmd: "return_docx", label: "Bring In Word" }] },
      { label: "Agents", items: [{ cmd: "agent_access", label: "Agent Access" }] },
    ],
  },
  {
    id: "view", label: "View", groups: [
      { label: "Sidebar", items: [{ cmd: "show_outline", label: "Outline" }, { cmd: "show_terms", label: "Terms" }, { cmd: "show_issues", label: "Issues" }, { cmd: "show_changes", label: "Changes" }, { cmd: "show_comments", label: "Comments" }, { cmd: "show_deal", label: "Deal" }] },
      { label: "Writing", items: [{ cmd: "check_spelling", label: "Spellcheck", toggle: true }, { cmd: "toggle_footnotes", label: "Footnotes Inline", toggle: true }] },
      { label: "Focus", items: [{ cmd: "focus_mode", label: "Focus Mode" }] },
      { label: "Zoom", items: [{ cmd: "zoom_out", glyph: '<span aria-hidden="true">\u2212</span>' }, { cmd: "zoom_reset", label: "100%" }, { cmd: "zoom_in", glyph: '<span aria-hidden="true">+</span>' }] },
      { label: "Help", items: [{ cmd: "shortcuts", label: "Shortcuts" }, { cmd: "feedback", label: "Feedback" }] },
    ],
  },
];

export const RIBBON_KEY = "ov.ribbon";

// ---- building ----------------------------------------------------------------------------------------------

const html = (markup: string): DocumentFragment => {
  const t = document.createElement("template");
  t.innerHTML = markup;
  return t.content;
};

function control(c: Control, label: (cmd: string) => string): HTMLElement {
  switch (c) {
    case "typeface":
      return el("select", { id: "font-picker", title: "Typeface", "aria-label": "Typeface" });
    case "size":
      return el("select", { id: "size-picker", title: "Size", "aria-label": "Size" });
    case "style":
      return el("select", { id: "style-picker", title: "Paragraph style", "aria-label": "Paragraph style" });
    case "colour":
    case "highlight": {
      const colour = c === "colour";
      const apply = el("button", { type: "button", class: "split-apply", "aria-label": colour ? "Text colour" : "Highlight" });
      apply.append(html(colour
        ? '<span class="split-mark" aria-hidden="true">A</span><span class="colour-bar" aria-hidden="true"></span>'
        : `${svg(G.marker)}<span class="colour-bar" aria-hidden="true"></span>`));
      if (!colour) {
        apply.dataset.cmd = "highlight";
        apply.dataset.about = label("highlight");
      }
      const menu = el("button", {
        type: "button", class: "split-menu", title: colour ? "Text colours" : "Highlight colours",
        "aria-label": colour ? "Text colours" : "Highlight colours", "aria-haspopup": "menu", "aria-expanded": "false",
      });
      menu.append(html(svg(G.chevron, 10)));
      menu.addEventListener("mousedown", (e) => e.preventDefault());
      apply.addEventListener("mousedown", (e) => e.preventDefault());
      return el("span", { id: colour ? "colour-control" : "highlight-control", class: "split" }, apply, menu);
    }
  }
}

function tool(item: string | Tool, label: (cmd: string) => string): HTMLButtonElement {
  const t: Tool = typeof item === "string" ? { cmd: item } : item;
  const b = el("button", { type: "button" });
  b.dataset.cmd = t.cmd;
  b.dataset.about = label(t.cmd);
  if (t.glyph) {
    b.className = t.cmd.startsWith("format:") ? "mark" : t.cmd.startsWith("align:") ? "glyph align" : "glyph";
    b.append(html(t.glyph));
    b.setAttribute("aria-label", label(t.cmd));
    if (t.cmd.startsWith("format:") || t.cmd.startsWith("align:")) b.setAttribute("aria-pressed", "false");
  } else {
    b.textContent = t.label ?? label(t.cmd);
  }
  if (t.toggle) {
    b.classList.add("toggle");
    b.setAttribute("aria-pressed", "false");
  }
  return b;
}

/** Builds the tabs into the toolbar's tab list and a panel per tab after the tab row; shows the last tab used. */
export function buildRibbon(toolbar: HTMLElement, label: (cmd: string) => string): void {
  const list = toolbar.querySelector<HTMLElement>("[role=tablist]");
  const row = toolbar.querySelector<HTMLElement>(".tabrow") ?? list?.parentElement ?? toolbar;
  if (!list) return;
  let place: Element = row;
  for (const tab of RIBBON) {
    const button = el("button", { type: "button", id: `tab-${tab.id}`, role: "tab", "aria-controls": `ribbon-${tab.id}`, "aria-selected": "false" }, tab.label);
    button.addEventListener("mousedown", (e) => e.preventDefault());
    button.addEventListener("click", () => showTab(toolbar, tab.id));
    list.append(button);
    const panel = el("div", { class: "ribbon", id: `ribbon-${tab.id}`, role: "tabpanel", "aria-labelledby": `tab-${tab.id}`, hidden: true });
    tab.groups.forEach((g, i) => {
      if (i > 0) panel.append(el("span", { class: "sep", "aria-hidden": "true" }));
      const group = el("div", { class: "rgroup", role: "group", "aria-label": g.label });
      for (const item of g.items) group.append(typeof item === "object" && "control" in item ? control(item.control, label) : tool(item, label));
      panel.append(group);
    });
    panel.addEventListener("scroll", () => fades(panel), { passive: true });
    place.after(panel);
    place = panel;
  }
  list.addEventListener("keydown", (e) => {
    const tabs = [...list.querySelectorAll<HTMLElement>("[role=tab]")];
    const at = tabs.indexOf(document.activeElement as HTMLElement);
    if (at < 0) return;
    let to = -1;
    if (e.key === "ArrowRight") to = (at + 1) % tabs.length;
    else if (e.key === "ArrowLeft") to = (at - 1 + tabs.length) % tabs.length;
    else if (e.key === "Home") to = 0;
    else if (e.key === "End") to = tabs.length - 1;
    else return;
    e.preventDefault();
    tabs[to].focus();
    showTab(toolbar, tabs[to].id.slice("tab-".length));
  });
  const stored = readStored(RIBBON_KEY);
  showTab(toolbar, RIBBON.some((t) => t.id === stored) ? stored! : "home");
}

/** Shows a tab: selected, the only one reached by Tab, its panel alone visible; stored. */
export function showTab(toolbar: HTMLElement, id: string): void {
  for (const tab of RIBBON) {
    const on = tab.id === id;
    const b = toolbar.querySelector<HTMLElement>(`#tab-${tab.id}`);
    b?.setAttribute("aria-selected", String(on));
    if (b) b.tabIndex = on ? 0 : -1;
    const panel = toolbar.querySelector<HTMLElement>(`#ribbon-${tab.id}`);
    if (panel) panel.hidden = !on;
  }
  writeStored(RIBBON_KEY, id);
  lineRibbon(toolbar);
}

// ---- tidying, lines, fitting ----------------------------------------------------------------------------------

const isShown = (e: HTMLElement) => !e.hidden && e.style.display !== "none";

/** Hides the groups whose tools are all hidden, and the separators they leave. */
export function tidyRibbon(toolbar: HTMLElement): void {
  for (const panel of toolbar.querySelectorAll<HTMLElement>(".ribbon")) {
    for (const g of panel.querySelectorAll<HTMLElement>(".rgroup")) {
      const children = [...g.children] as HTMLElement[];
      g.hidden = children.length > 0 && children.every((c) => c.hidden);
    }
    let candidate: HTMLElement | null = null;
    let seenGroup = false;
    for (const e of [...panel.children] as HTMLElement[]) {
      if (e.classList.contains("sep")) {
        e.hidden = true;
        if (seenGroup) candidate = e;
      } else if (isShown(e)) {
        if (candidate) candidate.hidden = false;
        candidate = null;
        seenGroup = true;
      }
    }
  }
  lineRibbon(toolbar);
}

const middle = (e: Element) => {
  const r = e.getBoundingClientRect();
  return r.top + r.height / 2;
};

/** Marks the separators that start or end a wrapped line, and the scroll fades of every visible panel. */
export function lineRibbon(toolbar: HTMLElement): void {
  for (const panel of toolbar.querySelectorAll<HTMLElement>(".ribbon")) {
    if (panel.hidden) continue;
    const items = ([...panel.children] as HTMLElement[]);
    for (const s of items) if (s.classList.contains("sep")) s.classList.remove("line-start", "line-end");
    items.forEach((s, i) => {
      if (!s.classList.contains("sep") || s.hidden) return;
      const before = items.slice(0, i).reverse().find((e) => !e.hidden && !e.classList.contains("sep"));
      const after = items.slice(i + 1).find((e) => !e.hidden && !e.classList.contains("sep"));
      const m = middle(s);
      if (!before || Math.abs(middle(before) - m) > 2) s.classList.add("line-start");
      else if (!after || Math.abs(middle(after) - m) > 2) s.classList.add("line-end");
    });
    fades(panel);
  }
}

function fades(panel: HTMLElement): void {
  const over = panel.scrollWidth - panel.clientWidth > 1;
  panel.classList.toggle("more-left", over && panel.scrollLeft > 1);
  panel.classList.toggle("more-right", over && panel.scrollWidth - panel.clientWidth - panel.scrollLeft > 1);
}

let fitting = false;

/** Keeps the tab row within its width by dropping, level by level, the parts marked with a drop level. */
export function fitToolbar(row: HTMLElement): void {
  if (fitting) return;
  fitting = true;
  try {
    const parts = [...row.querySelectorAll<HTMLElement>("[data-drop]")];
    for (const p of parts) p.classList.remove("dropped");
    const list = row.querySelector<HTMLElement>("[role=tablist]");
    const fits = () => row.scrollWidth <= row.clientWidth + 1 &&
      ([...row.children] as HTMLElement[]).every((c) => c.scrollWidth <= c.clientWidth + 1) &&
      (!list || list.scrollWidth <= list.clientWidth + 1);
    for (const level of ["1", "2", "3", "4"]) {
      if (fits()) break;
      for (const p of parts) if (p.dataset.drop === level) p.classList.add("dropped");
    }
  } finally {
    fitting = false;
  }
}

/** Keeps the toolbar's lines and the tab row's fit up to date as sizes and contents change. */
export function watchToolbar(toolbar: HTMLElement): void {
  const row = toolbar.querySelector<HTMLElement>(".tabrow");
  const again = () => {
    if (row) fitToolbar(row);
    lineRibbon(toolbar);
  };
  if (typeof ResizeObserver !== "undefined") {
    const ro = new ResizeObserver(again);
    ro.observe(toolbar);
    if (row) ro.observe(row);
  }
  if (row && typeof MutationObserver !== "undefined") {
    // What fitting itself changes (the dropped class) is no change of content.
    new MutationObserver((records) => {
      if (records.some((r) => r.type !== "attributes" || r.attributeName !== "class")) again();
    }).observe(row, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ["hidden", "style", "class"] });
  }
  for (const panel of toolbar.querySelectorAll(".ribbon")) {
    new MutationObserver(() => lineRibbon(toolbar)).observe(panel, { subtree: true, attributes: true, attributeFilter: ["hidden"] });
  }
  document.fonts?.ready.then(again, () => {});
  again();
}

// ---- swatch menus ------------------------------------------------------------------------------------------------

export interface Swatch {
  value: string | null;
  label: string;
  paint: string;
}
export interface SwatchOptions {
  label: string;
  swatches: readonly Swatch[];
  none: string;
  /** The value in effect: a colour, null for none, "" when the selection has several. */
  current: string | null;
  pick(value: string | null): void;
  done(): void;
}

let openMenu: { menu: HTMLElement; anchor: HTMLElement; off: () => void } | null = null;

/** Whether a swatch menu is open (and for which anchor). */
export const swatchesOpenFor = (): HTMLElement | null => openMenu?.anchor ?? null;

/** Closes the swatch menu, if one is open. */
export function closeSwatches(): void {
  if (!openMenu) return;
  const m = openMenu;
  openMenu = null;
  m.off();
  m.menu.remove();
  m.anchor.setAttribute("aria-expanded", "false");
}

/** Opens the swatch menu under the anchor. */
export function openSwatches(anchor: HTMLElement, o: SwatchOptions): void {
  closeSwatches();
  const menu = el("div", { class: "swatch-menu", role: "menu", "aria-label": o.label });
  const items: HTMLButtonElement[] = [];
  const add = (value: string | null, b: HTMLButtonElement) => {
    b.setAttribute("role", "menuitemradio");
    b.setAttribute("aria-checked", String(o.current !== "" && value === o.current));
    b.tabIndex = -1;
    b.addEventListener("mousedown", (e) => e.preventDefault());
    b.addEventListener("click", () => {
      closeSwatches();
      o.pick(value);
    });
    items.push(b);
    menu.append(b);
  };
  for (const s of o.swatches) {
    const b = el("button", { type: "button", class: "swatch", title: s.label, "aria-label": s.label });
    b.style.setProperty("--swatch", s.paint);
    add(s.value, b);
  }
  add(null, el("button", { type: "button", class: "swatch-none" }, o.none));
  document.body.append(menu);
  const r = anchor.getBoundingClientRect();
  const width = menu.getBoundingClientRect().width;
  const left = Math.max(8, Math.min(r.left, window.innerWidth - 8 - width));
  menu.style.left = `${left + window.scrollX}px`;
  menu.style.top = `${r.bottom + 6 + window.scrollY}px`;
  anchor.setAttribute("aria-expanded", "true");
  (items.find((b) => b.getAttribute("aria-checked") === "true") ?? items[0]).focus();
  menu.addEventListener("keydown", (e) => {
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    let to = -1;
    if (e.key === "ArrowRight" || e.key === "ArrowDown") to = (at + 1) % items.length;
    else if (e.key === "ArrowLeft" || e.key === "ArrowUp") to = (at - 1 + items.length) % items.length;
    else if (e.key === "Home") to = 0;
    else if (e.key === "End") to = items.length - 1;
    else if (e.key === "Escape" || e.key === "Tab") {
      e.preventDefault();
      e.stopPropagation();
      closeSwatches();
      o.done();
      return;
    } else return;
    e.preventDefault();
    e.stopPropagation();
    items[to].focus();
  });
  const outside = (e: PointerEvent) => {
    const t = e.target as Node;
    if (!menu.contains(t) && !anchor.contains(t)) closeSwatches();
  };
  const resized = () => closeSwatches();
  document.addEventListener("pointerdown", outside, true);
  window.addEventListener("resize", resized);
  openMenu = {
    menu, anchor, off: () => {
      document.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("resize", resized);
    },
  };
}
