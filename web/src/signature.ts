// The closing signature block: reading an existing block into the dialog's entities, the dialog of
// entity cards, and building the block back from them. The block is the document's last top-level node
// when that is a signature block; it holds one paragraph (the execution line) and one signatory per
// signing entity, whose execution record keeps only what is set.
import type { Node as PMNode } from "prosemirror-model";
import { TextSelection } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { el, modal } from "./dialogs";

export type Kind = "corporate" | "joint_dual" | "fund_gp" | "individual" | "uk_deed" | "power_of_attorney";

export const KINDS: { kind: Kind; label: string; add: string }[] = [
  { kind: "corporate", label: "Corporate / LLC (Single Officer)", add: "+ Corporate" },
  { kind: "joint_dual", label: "Joint Dual (CH/DE 2 Signatories)", add: "+ Joint Dual (CH/DE)" },
  { kind: "fund_gp", label: "Fund / LP / GP Chain", add: "+ Fund / LP" },
  { kind: "individual", label: "Individual / Founder", add: "+ Individual" },
  { kind: "uk_deed", label: "English Law Deed (Companies Act s. 44)", add: "+ UK Deed" },
  { kind: "power_of_attorney", label: "Power of Attorney", add: "+ PoA" },
];
const KIND_SET: ReadonlySet<string> = new Set(KINDS.map((k) => k.kind));

/** One signing entity as the dialog edits it. */
export interface SigEntry {
  kind: Kind;
  role: string;
  party: string;
  acting_through: string;
  name: string;
  capacity: string;
  second_name: string;
  second_capacity: string;
  witness: boolean;
  place_date: string;
  notice_details: string;
  qes_space: boolean;
}

/** The execution record written into a signatory's `execution`: only what is set. */
export interface ExecutionRecord {
  kind?: Kind;
  role?: string;
  acting_through?: string[];
  second_name?: string;
  second_capacity?: string;
  witness?: true;
  place_date?: string;
  notice_details?: string;
  qes_space?: true;
}

export const DEFAULT_LINE = "IN WITNESS WHEREOF, the Parties have executed this Agreement as of the date first written above.";

/** A new entity of a kind, with that kind's defaults. */
export function newEntry(kind: Kind): SigEntry {
  return {
    kind,
    role: "",
    party: "",
    acting_through: kind === "fund_gp" ? "By: [General Partner], its general partner"
      : kind === "power_of_attorney" ? "represented pursuant to Power of Attorney dated [Date]:" : "",
    name: "",
    capacity: kind === "uk_deed" ? "Director" : kind === "individual" ? "" : kind === "power_of_attorney" ? "Attorney-in-Fact" : "Authorized Signatory",
    second_name: "",
    second_capacity: kind === "joint_dual" ? "Authorized Signatory" : "",
    witness: kind === "uk_deed",
    place_date: "",
    notice_details: "",
    qes_space: kind === "joint_dual",
  };
}

/** The entity with another kind; the values the new kind expects are filled where they are empty. */
export function changeKind(e: SigEntry, kind: Kind): SigEntry {
  const out = { ...e, kind };
  if (kind === "joint_dual" && !out.second_capacity.trim()) out.second_capacity = "Authorized Signatory";
  if (kind === "uk_deed" && !out.capacity.trim()) out.capacity = "Director";
  if (kind === "power_of_attorney" && !out.capacity.trim()) out.capacity = "Attorney-in-Fact";
  return out;
}

/** Whether the entity signs with a second signatory. */
export const hasSecond = (e: Pick<SigEntry, "kind" | "witness">) => e.kind === "joint_dual" || (e.kind === "uk_deed" && !e.witness);

// ---- reading an existing block ----------------------------------------------------------------------------

/** The closing signature block: the document's last top-level node when it is one. */
export function existingBlock(doc: PMNode): { node: PMNode; pos: number } | null {
  const last = doc.lastChild;
  if (!last || last.type.name !== "signature_block") return null;
  return { node: last, pos: doc.content.size - last.nodeSize };
}

/** The block's nodes in their JSON form, as the reader takes them. */
interface NodeJson {
  type?: unknown;
  attrs?: unknown;
  content?: unknown;
  text?: unknown;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const isObject = (v: unknown): v is { [k: string]: unknown } => typeof v === "object" && v !== null && !Array.isArray(v);

function plainText(n: NodeJson): string {
  if (typeof n.text === "string") return n.text;
  if (!Array.isArray(n.content)) return "";
  return n.content.map((c) => (isObject(c) ? plainText(c) : "")).join("");
}

/**
 * The execution line and entities of an existing block, read field by field: whatever a field holds
 * that is not what it should be reads as its empty value (an unknown kind as corporate, a chain that is
 * not a list as none), so a block from anywhere opens.
 */
export function readBlock(block: NodeJson | PMNode | null): { line: string; entries: SigEntry[] } {
  const json: NodeJson | null = block && typeof (block as PMNode).toJSON === "function" ? ((block as PMNode).toJSON() as NodeJson) : (block as NodeJson | null);
  const children = json && Array.isArray(json.content) ? json.content.filter(isObject) as NodeJson[] : [];
  let line: string | null = null;
  const entries: SigEntry[] = [];
  for (const c of children) {
    if (c.type === "paragraph") line = plainText(c);
    else if (c.type === "signatory") entries.push(entryOf(isObject(c.attrs) ? c.attrs : {}));
  }
  return { line: line ?? DEFAULT_LINE, entries };
}

function entryOf(attrs: { [k: string]: unknown }): SigEntry {
  const ex = isObject(attrs.execution) ? attrs.execution : {};
  const kind: Kind = typeof ex.kind === "string" && KIND_SET.has(ex.kind) ? (ex.kind as Kind) : "corporate";
  const chain = Array.isArray(ex.acting_through) ? ex.acting_through.filter((l): l is string => typeof l === "string") : [];
  return {
    kind,
    role: text(ex.role),
    party: text(attrs.party),
    acting_through: chain.join("\n"),
    name: text(attrs.name),
    capacity: text(attrs.capacity),
    second_name: text(ex.second_name),
    second_capacity: text(ex.second_capacity),
    witness: ex.witness === true,
    place_date: text(ex.place_date),
    notice_details: text(ex.notice_details),
    qes_space: ex.qes_space === true,
  };
}

/** The entities the dialog starts with: those read, else Seller and Buyer. */
export function startingEntries(read: SigEntry[]): SigEntry[] {
  if (read.length) return read;
  return [{ ...newEntry("corporate"), party: "Seller" }, { ...newEntry("corporate"), party: "Buyer" }];
}

// ---- building the block -----------------------------------------------------------------------------------------

export const NEEDS_A_NAME = "Enter at least one entity or signatory name.";

/** The dialog's check before saving. */
export function entriesError(entries: readonly SigEntry[]): string | null {
  return entries.some((e) => e.party.trim() || e.name.trim()) ? null : NEEDS_A_NAME;
}

/** The entity's execution record, or null for a bare corporate one. */
export function recordOf(e: SigEntry): ExecutionRecord | null {
  const r: ExecutionRecord = {};
  if (e.kind !== "corporate") r.kind = e.kind;
  const role = e.role.trim();
  if (role) r.role = role;
  const chain = e.acting_through.split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
  if (chain.length) r.acting_through = chain;
  if (hasSecond(e)) {
    const n = e.second_name.trim(), c = e.second_capacity.trim();
    if (n) r.second_name = n;
    if (c) r.second_capacity = c;
  }
  if (e.witness) r.witness = true;
  const place = e.place_date.trim(), notice = e.notice_details.trim();
  if (place) r.place_date = place;
  if (notice) r.notice_details = notice;
  if (e.qes_space) r.qes_space = true;
  return Object.keys(r).length ? r : null;
}

/** The entities kept on saving: those with a party, a name or a capacity. */
export const keptEntries = (entries: readonly SigEntry[]) => entries.filter((e) => e.party.trim() || e.name.trim() || e.capacity.trim());

/**
 * The block in the editor's JSON form: a "signature" paragraph with the trimmed execution line, then one
 * signatory per kept entity. `ids` keeps the block's and the paragraph's ids when it replaces a block.
 */
export function buildBlock(line: string, entries: readonly SigEntry[], ids: { block?: string | null; line?: string | null } = {}) {
  const l = line.trim();
  return {
    type: "signature_block",
    attrs: { id: ids.block ?? null },
    content: [
      { type: "paragraph", attrs: { id: ids.line ?? null, style: "signature", local: null }, ...(l ? { content: [{ type: "text", text: l }] } : {}) },
      ...keptEntries(entries).map((e) => ({
        type: "signatory",
        attrs: { id: null, party: e.party.trim(), name: e.name.trim(), capacity: e.capacity.trim(), execution: recordOf(e) },
      })),
    ],
  };
}

/** Puts the block in place of the closing one when there is one now, else at the end; answers the signatories' count. */
export function saveBlock(view: EditorView, line: string, entries: readonly SigEntry[]): number {
  const { state } = view;
  const old = existingBlock(state.doc);
  const oldLine = old?.node.firstChild;
  const json = buildBlock(line, entries, { block: old?.node.attrs.id ?? null, line: oldLine?.type.name === "paragraph" ? oldLine.attrs.id ?? null : null });
  const node = state.schema.nodeFromJSON(json);
  const at = old ? old.pos : state.doc.content.size;
  const tr = old ? state.tr.replaceWith(old.pos, old.pos + old.node.nodeSize, node) : state.tr.insert(at, node);
  tr.setSelection(TextSelection.near(tr.doc.resolve(Math.min(at + 2, tr.doc.content.size)))).scrollIntoView();
  view.dispatch(tr);
  return node.childCount - 1;
}

/** Deletes the closing block, only when the document still ends with one; answers whether it did. */
export function removeBlock(view: EditorView): boolean {
  const old = existingBlock(view.state.doc);
  if (!old) return false;
  view.dispatch(view.state.tr.delete(old.pos, old.pos + old.node.nodeSize).scrollIntoView());
  return true;
}

export const savedNotice = (count: number) => `Saved signature block with ${count} ${count === 1 ? "entity" : "entities"}.`;
export const REMOVED = "Signature block removed.";

// ---- the dialog ----------------------------------------------------------------------------------------------------

export type SigAnswer = { kind: "save"; line: string; entries: SigEntry[] } | { kind: "remove" } | null;

const input = (value: string, placeholder: string, onInput: (v: string) => void) => {
  const i = el("input", { type: "text", value, placeholder, "aria-label": placeholder, spellcheck: false });
  i.addEventListener("input", () => onInput(i.value));
  return i;
};
const area = (value: string, placeholder: string, onInput: (v: string) => void) => {
  const t = el("textarea", { value, placeholder, "aria-label": placeholder, rows: 2, spellcheck: false });
  t.addEventListener("input", () => onInput(t.value));
  return t;
};
const tick = (checked: boolean, label: string, onChange: (v: boolean) => void) => {
  const b = el("input", { type: "checkbox", checked });
  b.addEventListener("change", () => onChange(b.checked));
  return el("label", { class: "check" }, b, el("span", {}, label));
};

/** The signature block dialog on the entities given; `existing` offers "Remove Signature Block". */
export function askSignatureBlock(start: { line: string; entries: SigEntry[] }, existing: boolean): Promise<SigAnswer> {
  const entries = start.entries.map((e) => ({ ...e }));
  const line = el("input", { type: "text", value: start.line, placeholder: "Place, date, or witnesseth clause", "aria-label": "Execution line / place and date", spellcheck: false });
  const list = el("div", { class: "sig-cards" });

  const card = (e: SigEntry, i: number): HTMLElement => {
    const redraw = (focusOf?: string) => {
      draw();
      if (focusOf) list.children[i]?.querySelector<HTMLElement>(focusOf)?.focus();
    };
    const kind = el("select", { "aria-label": "Entity execution type", "data-part": "kind" },
      ...KINDS.map((k) => el("option", { value: k.kind, selected: k.kind === e.kind }, k.label)));
    kind.addEventListener("change", () => {
      entries[i] = changeKind(entries[i], kind.value as Kind);
      redraw('[data-part="kind"]');
    });
    const remove = el("button", { type: "button", class: "sig-remove", disabled: entries.length < 2 }, "Remove");
    remove.addEventListener("click", () => {
      entries.splice(i, 1);
      draw();
      const cards = list.children;
      (cards[Math.min(i, cards.length - 1)]?.querySelector<HTMLElement>('[data-part="kind"]') ?? line).focus();
    });
    const set = (k: keyof SigEntry) => (v: string) => {
      (entries[i] as unknown as { [k: string]: string })[k] = v;
    };
    const joint = e.kind === "joint_dual", deed = e.kind === "uk_deed";
    const head = el("div", { class: "sig-head" }, kind, input(e.role, "Role (e.g. AS SELLER)", set("role")), remove);
    const names = el("div", { class: "sig-row" },
      input(e.party, e.kind === "individual" ? "Display label (optional)" : "Entity / Party name", set("party")),
      input(e.name, joint ? "1st Signatory name" : "Signatory name", set("name")),
      input(e.capacity, joint ? "1st Title / capacity" : "Title / capacity", set("capacity")));
    const chain = e.kind === "fund_gp" || e.kind === "power_of_attorney"
      ? area(e.acting_through, e.kind === "fund_gp" ? "Acting through (one line per GP / Managing Member level)" : "Power of Attorney recital line", set("acting_through"))
      : null;
    const second = hasSecond(e)
      ? el("div", { class: "sig-row" }, input(e.second_name, "2nd Signatory name", set("second_name")),
        input(e.second_capacity, deed ? "Director / Company Secretary" : "2nd Title / capacity", set("second_capacity")))
      : null;
    let witness: HTMLElement | null = null;
    if (deed || e.kind === "individual") {
      witness = tick(e.witness, deed ? "Single director executed in the presence of a witness (uncheck for two officers)"
        : "Include Witness attestation block (In the presence of: …)", (v) => {
        entries[i].witness = v;
        redraw('[data-part="witness"]');
      });
      witness.querySelector("input")!.dataset.part = "witness";
    }
    const closing = el("details", { class: "sig-closing", open: !!(e.place_date.trim() || e.notice_details.trim() || e.qes_space) },
      el("summary", {}, "Closing options (place/date, address, SwissSign QES space)"),
      input(e.place_date, "Per-entity place & date (e.g. Zurich, ____ 2026)", set("place_date")),
      area(e.notice_details, "Optional address / notice details", set("notice_details")),
      tick(e.qes_space, "Extra vertical clearance for QES / SwissSign visual stamps", (v) => { entries[i].qes_space = v; }));
    return el("div", { class: "sig-card", role: "group", "aria-label": `Entity ${i + 1}` }, head, names, chain, second, witness, closing);
  };

  const draw = () => list.replaceChildren(...entries.map((e, i) => card(e, i)));
  draw();
  const adds = KINDS.map((k) => {
    const b = el("button", { type: "button", "data-kind": k.kind }, k.add);
    b.addEventListener("click", () => {
      entries.push(newEntry(k.kind));
      draw();
      list.scrollTop = list.scrollHeight;
      list.lastElementChild?.scrollIntoView({ block: "end" });
    });
    return b;
  });
  const body = el("div", { class: "fields signature" },
    el("label", { class: "field" }, el("span", { class: "label" }, "Execution line / place and date"), line),
    el("span", { class: "label" }, "Entities & Signatories"),
    list,
    el("div", { class: "sig-adds" }, ...adds),
    el("p", { class: "note" }, "Export standalone per-entity SHA-256 signature pages via File › Export Signature Pages…, or bundle multi-agreement By Entity packets + Signature Tracker from the Deal tab."));

  return new Promise((resolve) => {
    const shown = modal({
      title: existing ? "Edit signature block" : "Insert signature block",
      body,
      ok: "Save Signature Block",
      wide: true,
      focus: line,
      valid: () => entriesError(entries),
      other: existing ? { label: "Remove Signature Block", action: () => resolve({ kind: "remove" }) } : undefined,
    });
    shown.then((ok) => {
      if (ok) resolve({ kind: "save", line: line.value, entries: entries.map((e) => ({ ...e })) });
      // The further action answers first when it was chosen.
      else queueMicrotask(() => resolve(null));
    });
  });
}

// ---- the command ------------------------------------------------------------------------------------------------------

export interface SignatureHost {
  editor(): EditorView | null;
  notice(text: string): void;
  /** Fetches the layout at once. */
  layout(): void;
}

/** The Signature Block command: the dialog on the closing block (or a new one), then the change. */
export async function signatureBlockFlow(host: SignatureHost): Promise<void> {
  const view = host.editor();
  if (!view) return;
  const old = existingBlock(view.state.doc);
  const read = readBlock(old?.node ?? null);
  const answer = await askSignatureBlock({ line: read.line, entries: startingEntries(read.entries) }, !!old);
  const now = host.editor() ?? view;
  if (answer?.kind === "remove") {
    // Only a block still closing the document goes: a pull may have put other text last meanwhile.
    if (removeBlock(now)) {
      host.layout();
      host.notice(REMOVED);
    }
  } else if (answer?.kind === "save") {
    const count = saveBlock(now, answer.line, answer.entries);
    host.layout();
    host.notice(savedNotice(count));
  }
  now.focus();
}

/** Installs the Signature Block command on the runner. */
export function installSignatureBlock(runner: { handle(id: string, h: () => unknown): void }, host: SignatureHost): void {
  runner.handle("signature_block", () => signatureBlockFlow(host));
}
