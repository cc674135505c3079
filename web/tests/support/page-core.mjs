// The real command layer for the page's tests: starts the native tool (OV_PAGE_CORE) on a document and
// talks to it one JSON line at a time. `transport()` makes the page's installed transport of it.
import { spawn } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { createInterface } from "node:readline";

export const pageCoreTool = () => process.env.OV_PAGE_CORE?.trim() || null;

const b64 = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("base64");
const unb64 = (text) => new Uint8Array(Buffer.from(text, "base64"));

/**
 * Starts the tool on `doc` (a new English sample in a fresh folder when not given), with its own data
 * folder; `copyOf` names a file (a document, a Word file or a PDF) copied into the fresh folder first, the
 * copy then being `doc`: a Word file or a PDF is imported by the page's `doc_open` as the program imports a
 * file it was started on, its new document beside the copy. `selfTest` runs it in self-test mode, where
 * the exports write beside the document without a dialog. Answers { doc, dir, call, snapshot, events, onEvent, close }: `call` resolves to the JSON value or
 * a byte array and rejects with the layer's error text, as the desktop's channel does.
 */
export function startPageCore({ doc, copyOf, autosaveMs = 100, selfTest = false } = {}) {
  const tool = pageCoreTool();
  if (!tool) throw new Error("OV_PAGE_CORE names no tool");
  const dir = mkdtempSync(join(tmpdir(), "ov-page-core-"));
  if (copyOf) {
    doc = join(dir, basename(copyOf));
    copyFileSync(copyOf, doc);
  }
  doc ??= join(dir, "Working document.ovdoc");
  const child = spawn(tool, ["--doc", doc, "--autosave", String(autosaveMs)], {
    env: { ...process.env, OV_DATA: join(dir, "data"), OV_SMOKE: selfTest ? "1" : "" }, stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const waiting = new Map();
  const listeners = [];
  const events = [];
  let next = 1, ended = null;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const msg = JSON.parse(line);
    if ("event" in msg) {
      events.push(msg);
      for (const f of listeners) f(msg.event, msg.payload);
      return;
    }
    const w = waiting.get(msg.id);
    if (!w) return;
    waiting.delete(msg.id);
    if ("error" in msg) w.reject(msg.error);
    else if ("bytes" in msg) w.resolve(unb64(msg.bytes));
    else w.resolve(msg.json);
  });
  child.on("exit", (code, signal) => {
    ended = `the page core ended (${signal ?? code})${stderr ? `: ${stderr.trim()}` : ""}`;
    for (const w of waiting.values()) w.reject(new Error(ended));
    waiting.clear();
  });
  const send = (req) => new Promise((resolve, reject) => {
    if (ended) return reject(new Error(ended));
    const id = next++;
    waiting.set(id, { resolve, reject });
    child.stdin.write(JSON.stringify({ id, ...req }) + "\n");
  });
  return {
    doc, dir, events,
    call(command, args = {}) {
      return send(args instanceof Uint8Array ? { command, bytes: b64(args) } : { command, json: args });
    },
    /** The open session's full snapshot (until the layer opens documents itself with doc_open). */
    snapshot: () => send({ snapshot: true }),
    onEvent: (f) => listeners.push(f),
    async close() {
      if (!ended) {
        child.stdin.end();
        await new Promise((ok) => child.once("exit", ok));
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** `doc_open` on the tool: the open session's snapshot where the layer does not open documents itself. */
export async function openDocument(core, args) {
  try {
    return await core.call("doc_open", args);
  } catch (e) {
    if (e === "Command doc_open not found") return core.snapshot();
    throw e;
  }
}

/**
 * The page's transport onto the tool: a core with files and a native menu. `doc_open` answers the open
 * session's snapshot where the layer does not open documents itself yet.
 */
export function transport(core, caps = { core: true, nativeMenu: true, files: true }) {
  const frozen = Object.freeze({ ...caps });
  const handlers = new Map();
  core.onEvent((event, payload) => { for (const h of handlers.get(event) ?? []) h(payload); });
  return {
    async call(command, args) {
      return command === "doc_open" ? openDocument(core, args) : core.call(command, args);
    },
    async on(event, handler) {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
    },
    caps: () => frozen,
  };
}
