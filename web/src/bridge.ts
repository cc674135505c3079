// The page's one way to the core: a typed function per named command of the command layer, the shell's
// events, and the transport that carries them. The page never asks which platform it runs on; it asks the
// transport what it can do (`caps`).
import type { DocView, PageSummary, XrefForm } from "./services/docview";
import { filesDragged } from "./dropping";
import pkg from "../package.json";

export type { DocView, PageSummary, XrefForm };

/** What the connected transport offers. */
export interface Caps {
  /** A core is connected: saving, numbers from the core, pages, export. */
  core: boolean;
  /** Menu commands arrive from a native menu bar, and the shell's events and window zoom exist. */
  nativeMenu: boolean;
  /** Documents are files: New, Open, versions, comparing, exports written where the person says. */
  files: boolean;
}

/** A command's arguments: one JSON object, or raw bytes as the whole request. */
export type CallArgs = { [key: string]: unknown } | Uint8Array;

/** What every transport implements. */
export interface Transport {
  /** Runs a core command; resolves to decoded JSON or, for raw replies, bytes; rejects with the error value. */
  call(command: string, args: CallArgs): Promise<unknown>;
  /** Subscribes to a shell event; resolves once the subscription stands. */
  on(event: string, handler: (payload: unknown) => void): Promise<void>;
  /** Fixed for the transport's lifetime. */
  caps(): Caps;
  /** The web view's zoom, where the transport's shell has one. */
  zoom?(scale: number): Promise<unknown>;
}

// ---- record types: the command layer's replies, field for field ----------------------------------

export interface CoreInfo {
  version: string;
  crates: [string, string][];
}
export interface Author {
  /** The decimal text of a 64-bit CRDT peer id. */
  peer: string;
  name: string;
}
export interface DocStatus {
  name: string;
  location: string;
  unsaved: boolean;
  last_saved_ms: number | null;
  save_error: string | null;
  merges: number;
  unlocked: boolean;
}
export interface Version {
  id: string;
  name: string;
  created_ms: number;
  content_sha256: string;
  /** Filled in by the page. */
  agreed?: { by?: string; at?: number } | null;
}
export interface ImportNote {
  key: string;
  effect: "left" | "changed" | "kept";
  count: number;
  what: string;
  why: string;
  examples: string[];
}
export interface Imported {
  word: string;
  document: string;
  place?: string;
  version: string;
  summary: string;
  notes: ImportNote[];
}
export interface TemplateItem {
  key: string;
  outcome: "taken" | "approximated" | "left";
  what: string;
  detail: string;
}
export interface Templated {
  template: string;
  document: string;
  items: TemplateItem[];
}
export interface AgentPolicy {
  max_churn_percent: number | null;
  scope?: string[] | null;
  allow_definitions: boolean;
  strict_references: boolean;
  strict_terminology: boolean;
  guard_reopened: boolean;
}
export interface AgentGrant {
  code: string;
  agent: string;
  level: "read" | "comment" | "edit";
  policy?: AgentPolicy;
  since_ms: number;
  claude: string;
  codex: string;
  command: string;
  args: string[];
}
export interface AgentRedlineAudit {
  words_deleted: number;
  words_inserted: number;
  churn_percent: number;
  numbers_changed?: string[];
  qualifiers_changed?: string[];
  definitions_reached?: string[];
  undefined_terms?: string[];
  reopened?: string[];
}
export interface AgentFlag {
  severity: string;
  message: string;
  location: string;
}
export interface AgentActivity {
  code: string;
  agent: string;
  activity: string;
  changed: boolean;
  error?: string | null;
  flags?: AgentFlag[];
  audit?: AgentRedlineAudit | null;
}
export interface OriginalPdfInfo {
  name: string;
  /** [width, height] in PDF points. */
  pages: [number, number][];
}
export interface PdfOptions {
  version?: string;
  archival?: boolean;
  /** The table of contents' depth (whole levels); none leaves it out. */
  toc?: number;
  recipient?: string;
  name?: string;
  overwrite?: boolean;
  blackline?: string;
}
export interface WordOptions {
  version?: string;
  recipient?: string;
  overwrite?: boolean;
  against?: string;
  author?: string;
}
export interface IssuesOptions {
  from: string;
  word?: boolean;
  overwrite?: boolean;
}
/** A reply the page reads field by field where it uses it (exports, comparisons, deals, returns). */
export type Reply = { [key: string]: unknown };
export type PdfExport = Reply;
export type WordExport = Reply;
export type IssuesExport = Reply;
export type MarkdownExport = Reply;
export type Returning = Reply;
export type Which = { which: { path?: string; file: string } };
export type WrittenBack = Reply;
export type Comparison = Reply & { changes?: unknown[] };
export type DealHere = Reply;
export type DealRefreshed = Reply;
export type DealPackageExport = Reply;
export type DealSheetSyncPreview = Reply;
export type DealSheetSyncApplied = Reply;
export type NumberingPreset = "decimal" | "us_article" | "swiss_art" | "german_section";

// ---- transports ------------------------------------------------------------------------------------

/** The shell's page interface, present when the page runs in the program's own window. */
interface ShellInterface {
  invoke(command: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  setZoom(scale: number): Promise<unknown>;
}

/** The desktop: the shell's invoke and event listener, everything on. */
export function desktopTransport(shell: ShellInterface): Transport {
  const caps: Caps = Object.freeze({ core: true, nativeMenu: true, files: true });
  return {
    call: (command, args) => shell.invoke(command, args),
    on: async (event, handler) => {
      await shell.listen(event, handler);
    },
    caps: () => caps,
    zoom: (scale) => shell.setZoom(scale),
  };
}

/** Any other window: every call rejects with "{command}: no core in this browser preview". */
export function noCoreTransport(): Transport {
  const caps: Caps = Object.freeze({ core: false, nativeMenu: false, files: false });
  return {
    call: (command) => Promise.reject(new Error(`${command}: no core in this browser preview`)),
    on: () => Promise.resolve(),
    caps: () => caps,
  };
}

function shellInWindow(): ShellInterface | null {
  if (typeof window === "undefined") return null;
  return (window as unknown as { __ovShell?: ShellInterface }).__ovShell ?? null;
}

let transport: Transport = (() => {
  const shell = shellInWindow();
  return shell ? desktopTransport(shell) : noCoreTransport();
})();

/** Installs a transport in place of the one chosen at load; called before the first call to the core. */
export function useTransport(t: Transport): void {
  transport = t;
}

/** The current transport's capabilities. */
export function caps(): Caps {
  return transport.caps();
}

/** The text of a rejection: the core's error text as it came, or an error's message. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && "message" in e) return String((e as { message: unknown }).message);
  return String(e);
}

function call<T>(command: string, args: CallArgs = {}): Promise<T> {
  return transport.call(command, args) as Promise<T>;
}

/** A raw reply as a byte array. */
function bytesOf(command: string, reply: unknown): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  throw new Error(`${command} answered something other than bytes`);
}

async function callBytes(command: string, args: CallArgs = {}): Promise<Uint8Array> {
  return bytesOf(command, await transport.call(command, args));
}

/** The command layer's answer for a command it does not have. */
export function notFound(command: string, e: unknown): boolean {
  return errorText(e) === `Command ${command} not found`;
}

/**
 * Calls only with a core; without one answers the neutral value. A core whose command layer does not
 * have the command answers it too, as a core without that part.
 */
function withCore<T>(command: string, neutral: T, go: () => Promise<T>): Promise<T> {
  if (!caps().core) return Promise.resolve(neutral);
  return go().catch((e) => {
    if (notFound(command, e)) return neutral;
    throw e;
  });
}

const nothing = async (p: Promise<unknown>): Promise<void> => {
  await p;
};

// ---- wrappers, one per command -------------------------------------------------------------------------

export const coreInfo = () => withCore<CoreInfo | null>("core_info", null, () => call("core_info"));
export const smokeMode = () => withCore<string | null>("smoke", null, () => call("smoke"));
export const smokeReport = (report: unknown) => withCore<void>("smoke_report", undefined, () => nothing(call("smoke_report", { report })));
/** Not awaited; a failure is ignored. */
export function smokeLog(line: string): void {
  if (!caps().core) return;
  try {
    transport.call("smoke_log", { line }).catch(() => {});
  } catch {
    // A transport that throws instead of rejecting changes nothing here either.
  }
}
export const windowAppearance = (choice: string, scheme: string, background: string) =>
  withCore<void>("window_appearance", undefined, () => nothing(call("window_appearance", { choice, scheme, background })));
export const author = () => withCore<Author | null>("author", null, () => call("author"));
export const authorRename = (name: string) => call<Author>("author_rename", { name });
export const trackingChanged = (on: boolean) => withCore<void>("tracking_changed", undefined, () => nothing(call("tracking_changed", { on })));
export const menuEnabled = (governed: string[], off: string[]) => withCore<void>("menu_enabled", undefined, () => nothing(call("menu_enabled", { governed, off })));
export const openDocument = () => callBytes("doc_open");
export const requestedDocument = () => withCore<string | null>("doc_requested", null, () => call("doc_requested"));
export const agentAccess = () => (caps().files ? withCore<AgentGrant[]>("agent_access", [], () => call("agent_access")) : Promise.resolve([] as AgentGrant[]));
export const agentAllow = (agent: string, level: AgentGrant["level"], policy?: AgentPolicy) =>
  call<AgentGrant>("agent_allow", policy === undefined ? { agent, level } : { agent, level, policy });
export const smokeAgent = (command: string, args: string[], requests: unknown[]) => call<Reply[]>("smoke_agent", { command, args, requests });
export const agentEnd = (code: string) => nothing(call("agent_end", { code }));
export const pickDocument = (purpose: string) => call<string | null>("doc_pick", { purpose });
export const imported = () => withCore<Imported | null>("doc_imported", null, () => call("doc_imported"));
export const templated = () => withCore<Templated | null>("doc_templated", null, () => call("doc_templated"));
export const sendUpdate = (update: Uint8Array) => nothing(call("doc_update", update));
export const coreVersionVector = () => callBytes("doc_version_vector");
export const coreUpdatesSince = (versionVector: Uint8Array) => callBytes("doc_updates_since", versionVector);
export const saveNow = () => call<DocStatus>("doc_save");
export const docStatus = () => call<DocStatus>("doc_status");
export const createVersion = (name: string) => call<Version>("version_create", { name });
export const agreeVersion = (id: string, by: string, on: boolean) => nothing(call("version_agree", { id, by, on }));
export const listVersions = () => call<Version[]>("versions_list");
/** The reply is ignored. */
export const lockClause = (block: string, by: string, on: boolean) => nothing(call("doc_lock", { block, by, on }));
export const docView = () => call<DocView>("doc_view");
export const layout = (toc?: number) => call<PageSummary>("layout", { toc: toc ?? null });
export const pageSvg = (page: number) => call<string>("page_svg", { page });
export const originalPdfInfo = () => withCore<OriginalPdfInfo | null>("original_pdf_info", null, () => call("original_pdf_info"));
export const originalPdfPageSvg = (page: number) => call<string>("original_pdf_page_svg", { page });
export const exportPdf = (o: PdfOptions = {}) => call<PdfExport | null>("export_pdf", { options: o });
export const exportDocx = (o: WordOptions = {}) => call<WordExport | null>("export_docx", { options: o });
/** The keys of the file (bytes, name) and of the answers to a question (path?, answers), in one object. */
export function returnDocx(file?: { bytes: Uint8Array; name: string }, again?: { path?: string; answers: string }) {
  const args: { [k: string]: unknown } = {};
  if (file) Object.assign(args, { bytes: file.bytes, name: file.name });
  if (again) {
    if (again.path !== undefined) args.path = again.path;
    args.answers = again.answers;
  }
  return call<Returning | Which | null>("return_docx", args);
}
export const writeBack = (tracked: boolean) => call<WrittenBack | null>("doc_write_back", { tracked });
export const sourceName = () => call<string | null>("doc_source_name");
export const exportIssues = (o: IssuesOptions) => call<IssuesExport | null>("export_issues", { options: o });
export const exportMarkdown = () => call<MarkdownExport | null>("export_markdown");
export const compareWith = (from: string, o: { spacing?: boolean; quotes?: boolean } = {}) =>
  call<Comparison>("doc_compare", { from, spacing: o.spacing ?? false, quotes: o.quotes ?? false });
export const versionDoc = (id: string) => call<unknown>("version_doc", { id });
export const versionView = (id: string) => call<DocView>("version_view", { id });
export const dealHere = () => call<DealHere>("deal_here");
export const dealMake = (name: string, short: string) => nothing(call("deal_make", { name, short }));
export const dealAdd = (file: string | null, short: string) => nothing(call("deal_add", { file, short }));
export const dealSet = (key: string | null, label: string, value: string) => nothing(call("deal_set", { key, label, value }));
export const dealPeek = (id: string) => call<{ short: string; doc: unknown; view: DocView }>("deal_peek", { id });
export const dealTargets = (id: string) => call<DocView["clauses"]>("deal_targets", { id });
export const dealRefText = (id: string, target: string, form: XrefForm) => call<string>("deal_ref_text", { id, target, form });
export const dealRefresh = () => call<DealRefreshed>("deal_refresh");
export const dealUnset = (key: string) => nothing(call("deal_unset", { key }));
export const dealRemove = (id: string) => nothing(call("deal_remove", { id }));
export const dealRelocate = (id: string) => nothing(call("deal_relocate", { id }));
export const dealOpen = (id: string) => nothing(call("deal_open", { id }));
export const dealExportZip = (profile: string, refreshFirst: boolean, allowPlaceholders = false) =>
  call<DealPackageExport | null>("deal_export_zip", { profile, refreshFirst, allowPlaceholders });
export const dealPreviewSheetSync = (oldValue: string, newValue: string) =>
  call<DealSheetSyncPreview>("deal_preview_sheet_sync", { oldValue, newValue });
export const dealApplySheetSync = (label: string, oldValue: string, newValue: string) =>
  call<DealSheetSyncApplied>("deal_apply_sheet_sync", { label, oldValue, newValue });
export const setNumberingPreset = (preset: NumberingPreset) => nothing(call("doc_set_numbering_preset", { preset }));
export const exportSignaturePacket = (archival = false) =>
  call<{ file: string; pages: number; hash: string } | null>("export_signature_packet", { archival });
// Only an installed transport serves these five: the desktop command layer does not know them, and the
// page calls them only where documents are not files.
export const readWord = (bytes: Uint8Array, name: string) => call<ImportNote[]>("doc_read_word", { bytes, name });
export const openWord = (bytes: Uint8Array, name: string) => nothing(call("doc_open_word", { bytes, name }));
export const fromTemplate = (bytes: Uint8Array, name: string) => nothing(call("doc_from_template", { bytes, name }));
export const theirMarkup = () => call<Returning>("doc_their_markup");
export const carriedHere = (bytes: Uint8Array) => call<{ version: string | null } | null>("doc_carried", { bytes });

// ---- events ----------------------------------------------------------------------------------------------

function onEvent(event: string, handler: (payload: unknown) => void): Promise<void> {
  return caps().nativeMenu ? transport.on(event, handler) : Promise.resolve();
}

/** "menu": the payload is a command id. */
export const onMenu = (handler: (command: string) => void) => onEvent("menu", (p) => handler(String(p)));
/** "open_requested": no payload. */
export const onOpenRequested = (handler: () => void) => onEvent("open_requested", () => handler());
/** "agent_activity": what an agent just did. */
export const onAgentActivity = (handler: (a: AgentActivity) => void) => onEvent("agent_activity", (p) => handler(p as AgentActivity));
/** "import_progress": the text of a long import's progress, and null once it ended. */
export const onImportProgress = (handler: (text: string | null) => void) =>
  onEvent("import_progress", (p) => {
    const text = p && typeof p === "object" ? (p as { text?: unknown }).text : p;
    handler(typeof text === "string" && text ? text : null);
  });
/**
 * The drop frame: "files_dragged" says whether outside files are over the window; the body carries the
 * class "dropping" meanwhile. The shell takes the drop itself.
 */
export const onFilesDragged = (handler: (over: boolean) => void = filesDragged) => onEvent("files_dragged", (p) => handler(p === true));

// ---- other functions -----------------------------------------------------------------------------------

/** The interface size: the web view's zoom with a native shell, else the root element's CSS zoom. */
export function uiScale(scale: number): Promise<void> {
  if (caps().nativeMenu && transport.zoom) return nothing(transport.zoom(scale));
  document.documentElement.style.setProperty("zoom", String(scale));
  return Promise.resolve();
}

/** The build's feedback address. */
export const FEEDBACK_ADDRESS = "feedback@orvane.org";
/** The page's build version. */
export const PAGE_VERSION: string = (pkg as { version: string }).version;

/** The browser and system names of a user agent text, as the feedback mail's last line names them. */
export function browserAndSystem(ua: string): { browser: string; system: string } {
  const browsers: [string, string][] = [["Edg/", "Edge"], ["Firefox/", "Firefox"], ["Chrome/", "Chrome"], ["Safari/", "Safari"]];
  const browser = browsers.find(([token]) => ua.includes(token))?.[1] ?? "a browser";
  const systems: [RegExp, string][] = [[/Windows/, "Windows"], [/Mac OS X|Macintosh/, "macOS"], [/Android/, "Android"], [/iPhone|iPad/, "iOS"], [/Linux/, "Linux"]];
  const system = systems.find(([re]) => re.test(ua))?.[1] ?? "an unknown system";
  return { browser, system };
}

/** The mail link of the feedback in a browser. */
export function feedbackMailLink(ua: string, version = PAGE_VERSION, address = FEEDBACK_ADDRESS): string {
  const { browser, system } = browserAndSystem(ua);
  const subject = `Orvane ${version} feedback`;
  const body = ["What I tried:", "", "What I expected:", "", "What happened:", "", "", "--", `Orvane ${version} in the browser, ${browser} on ${system}`].join("\n");
  return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

/** A new mail to the feedback address: through the shell's `feedback` with a native shell, else a mail link. */
export function sendFeedback(): Promise<void> {
  if (caps().nativeMenu) return nothing(call("feedback"));
  window.location.href = feedbackMailLink(navigator.userAgent);
  return Promise.resolve();
}
