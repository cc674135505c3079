// Serves the page bundle on 127.0.0.1 and drives Debian's chromium, headless, with a fresh profile.
import { createServer } from "node:http";
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { chromium } from "playwright-core";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json", ".map": "application/json", ".ttf": "font/ttf" };

export function serve(dir) {
  const root = resolve(dir);
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const rel = normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, "") || "index.html";
    const file = join(root, rel);
    if (!file.startsWith(root) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok({ server, url: `http://127.0.0.1:${server.address().port}/` })));
}

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), "ov-web-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.OV_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  // The page waits on a core that answers one call at a time, a checked build of it, on a machine running
  // other tests: a wait of a few seconds here can take a minute there.
  context.setDefaultTimeout(120000);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

const here = dirname(fileURLToPath(import.meta.url));

/**
 * A folder with the page bundle as built (OV_WEB_DIST; default dist/): the page itself as index.html, and
 * the test page replica.html, the same frame and style sheet with the editor on a test replica (the CRDT
 * library's WebAssembly build when OV_CRDT_WASM_DIST names it, else the in-memory double) instead of the
 * page's start-up. Answers the folder; the caller removes it.
 */
export async function testSite() {
  const dist = resolve(process.env.OV_WEB_DIST ?? join(here, "../../dist"));
  const wasm = process.env.OV_CRDT_WASM_DIST?.trim() ? join(resolve(process.env.OV_CRDT_WASM_DIST), "index.js") : null;
  const dir = mkdtempSync(join(tmpdir(), "ov-web-page-"));
  cpSync(join(dist, "index.html"), join(dir, "index.html"));
  cpSync(join(dist, "assets"), join(dir, "assets"), { recursive: true });
  await build({
    entryPoints: [join(here, "replica-entry.ts")], outfile: join(dir, "replica.js"), bundle: true, format: "esm", target: "es2022", logLevel: "warning",
    alias: { "ov-crdt": wasm && existsSync(wasm) ? wasm : join(here, "../../src/crdt-none.ts") },
  });
  const page = readFileSync(join(dist, "index.html"), "utf8")
    .replace(/<script type="module" src="[^"]*"><\/script>/, '<script type="module" src="/replica.js"></script>')
    .replace(/<link rel="modulepreload"[^>]*>\n?/g, "")
    .replace("<title>Orvane</title>", "<title>replica test</title>");
  writeFileSync(join(dir, "replica.html"), page);
  return dir;
}

/**
 * The test site served and a browser page on it, for a whole test file: answers { dir, server, url, browser,
 * page } and passes each page error and console error (but a missing favicon) to `onError`. `close` ends it.
 */
export async function openSite(onError) {
  const dir = await testSite();
  const { server, url } = await serve(dir);
  const browser = await launch();
  const page = await browser.context.newPage();
  page.on("pageerror", (e) => onError(e.message));
  page.on("console", (m) => {
    if (m.type() === "error" && !/favicon|404/.test(m.text())) onError(m.text());
  });
  return { dir, server, url, browser, page };
}

export async function closeSite(site) {
  await site?.browser?.close();
  site?.server?.close();
  if (site?.dir) rmSync(site.dir, { recursive: true, force: true });
}

/**
 * The texts the browser laid out for ::before boxes, read from its own layout (the DevTools DOM snapshot,
 * so only what is rendered): each with its owner element's class and data-id and where the text stands.
 */
export async function drawnBefore(browser, page) {
  const cdp = await browser.context.newCDPSession(page);
  try {
    const snap = await cdp.send("DOMSnapshot.captureSnapshot", { computedStyles: [] });
    const s = snap.strings, nodes = snap.documents[0].nodes, layout = snap.documents[0].layout;
    const attr = (i, name) => {
      const a = nodes.attributes[i];
      for (let k = 0; k < a.length; k += 2) if (s[a[k]] === name) return s[a[k + 1]];
      return null;
    };
    const before = new Set();
    for (let j = 0; j < nodes.pseudoType.index.length; j++) if (s[nodes.pseudoType.value[j]] === "before") before.add(nodes.pseudoType.index[j]);
    const out = [];
    for (let j = 0; j < layout.nodeIndex.length; j++) {
      if (layout.text[j] < 0) continue;
      // The laid-out text of a ::before, or of the text inside one.
      let n = layout.nodeIndex[j];
      if (!before.has(n)) n = nodes.parentIndex[n];
      if (!before.has(n)) continue;
      const owner = nodes.parentIndex[n];
      out.push({ cls: attr(owner, "class") ?? "", id: attr(owner, "data-id"), text: s[layout.text[j]], x: layout.bounds[j][0] });
    }
    return out;
  } finally {
    await cdp.detach();
  }
}
