// Builds the page folder of the WebKitGTK typing benchmark (webkit_typing): typing.html, typing.js (the
// typing benchmark's page with the caret check, webkit-page.ts) and style.css.
// Usage: node bench/web/webkit-page.mjs --out <folder> --crdt <the CRDT library's dist/index.js> [--web <web folder>]
// --web bundles the page's sources and style sheet from another copy of web/ (another worktree, read
// only), with that copy's own npm packages; the benchmark's own files stay these.
import { existsSync } from "node:fs";
import { join, relative, resolve, sep } from "node:path";
import { here, option, ownWeb, writeBenchPage } from "./bench-page.mjs";


const out = option("--out");
const crdt = option("--crdt");
const web = resolve(option("--web", ownWeb));
if (!out || !crdt || !existsSync(crdt) || !existsSync(join(web, "src/start.ts"))) {
  console.error("usage: node bench/web/webkit-page.mjs --out <folder> --crdt <dist/index.js> [--web <web folder>]");
  process.exit(2);
}

// The bench's files import the page as ../../web/src/…: those imports go to the chosen web folder, and
// bare package imports from the bench's files resolve there too, so the bundle holds one copy of each
// package.
const webFolder = {
  name: "web-folder",
  setup(b) {
    b.onResolve({ filter: /.*/ }, (args) => {
      if (args.pluginData?.redirected || args.kind === "entry-point" || !args.resolveDir.startsWith(here)) return undefined;
      let path = args.path;
      if (path.startsWith(".")) {
        const full = resolve(args.resolveDir, path);
        if (!full.startsWith(ownWeb + sep)) return undefined;
        path = join(web, relative(ownWeb, full));
      }
      return b.resolve(path, { kind: args.kind, resolveDir: web, pluginData: { redirected: true } });
    });
  },
};

await writeBenchPage(out, { crdt, web, entry: "webkit-page.ts", plugins: [webFolder] });
