// Bundles the page: dist/app.js, dist/style.css and dist/index.html.
// Usage: node scripts/build.mjs [outdir] [--sample <editor tree JSON of the built-in sample>]
//                               [--crdt <the CRDT library's WebAssembly build: its index.js>]
import { build } from "esbuild";
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const at = args.indexOf("--sample");
const sample = at >= 0 ? resolve(args.splice(at, 2)[1]) : join(root, "src/sample-none.json");
const ct = args.indexOf("--crdt");
const crdt = ct >= 0 ? resolve(args.splice(ct, 2)[1]) : join(root, "src/crdt-none.ts");
const out = resolve(args[0] ?? join(root, "dist"));
mkdirSync(out, { recursive: true });
await build({
  entryPoints: [join(root, "src/main.ts")],
  outfile: join(out, "app.js"),
  bundle: true,
  format: "esm",
  target: "es2022",
  sourcemap: false,
  minify: false,
  legalComments: "none",
  alias: { "ov-sample": sample, "ov-crdt": crdt },
  logLevel: "warning",
});
copyFileSync(join(root, "style.css"), join(out, "style.css"));
copyFileSync(join(root, "index.html"), join(out, "index.html"));
