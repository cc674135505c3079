// Bundles the page: dist/app.js, dist/style.css and dist/index.html. Usage: node scripts/build.mjs [outdir]
import { build } from "esbuild";
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const out = resolve(process.argv[2] ?? join(root, "dist"));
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
  logLevel: "warning",
});
copyFileSync(join(root, "style.css"), join(out, "style.css"));
copyFileSync(join(root, "index.html"), join(out, "index.html"));
