// Bundles the page into a folder the shell serves as it stands: index.html, and under assets/ the scripts
// (the start-up chunk, the chunks it loads at once, and one chunk per module loaded on first need, each
// named after its chunk with a content hash, each with its source map), the style sheet and the sixteen
// carried font faces (named after the face with a content hash).
// Usage: node scripts/build.mjs [outdir] [--sample <editor tree JSON of the built-in sample>]
//          [--crdt <the CRDT library's WebAssembly build: its index.js>] [--font <file.ttf>]...
// Without --font the faces are taken from the Debian font packages' folders.
import { build } from "esbuild";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
function take(name) {
  const found = [];
  for (let at = args.indexOf(name); at >= 0; at = args.indexOf(name)) found.push(resolve(args.splice(at, 2)[1]));
  return found;
}
const sample = take("--sample")[0] ?? join(root, "src/sample-none.json");
const crdt = take("--crdt")[0] ?? join(root, "src/crdt-none.ts");
const FACES = ["Regular", "Bold", "Italic", "BoldItalic"];
const FAMILIES = { LiberationSerif: "Liberation Serif", LiberationSans: "Liberation Sans", Carlito: "Carlito", Caladea: "Caladea" };
const DEBIAN_FOLDERS = { LiberationSerif: "/usr/share/fonts/truetype/liberation2", LiberationSans: "/usr/share/fonts/truetype/liberation2",
  Carlito: "/usr/share/fonts/truetype/crosextra", Caladea: "/usr/share/fonts/truetype/crosextra" };
let fonts = take("--font");
if (!fonts.length) fonts = Object.keys(FAMILIES).flatMap((f) => FACES.map((face) => join(DEBIAN_FOLDERS[f], `${f}-${face}.ttf`)));
const out = resolve(args[0] ?? join(root, "dist"));

/** One @font-face rule per carried file, named by its file ("Carlito-BoldItalic.ttf"). */
function fontFaces() {
  return fonts.map((file) => {
    const m = /^(\w+)-(Regular|Bold|Italic|BoldItalic)\.ttf$/.exec(basename(file));
    if (!m || !(m[1] in FAMILIES)) throw new Error(`${file} is not one of the carried font faces`);
    if (!existsSync(file)) throw new Error(`${file} is missing (Debian packages fonts-liberation2, fonts-crosextra-carlito, fonts-crosextra-caladea)`);
    const bold = m[2].startsWith("Bold"), italic = m[2].endsWith("Italic");
    return `@font-face { font-family: "${FAMILIES[m[1]]}"; src: url("ov-font:${file}") format("truetype"); ` +
      `font-weight: ${bold ? 700 : 400}; font-style: ${italic ? "italic" : "normal"}; font-display: swap; }`;
  }).join("\n");
}

// The style sheet's entry: the page's own style sheet and the font faces.
const styleEntry = {
  name: "style-entry",
  setup(b) {
    b.onResolve({ filter: /^ov-style$/ }, () => ({ path: "style", namespace: "ov-style" }));
    b.onLoad({ filter: /.*/, namespace: "ov-style" }, () => ({
      contents: `@import ${JSON.stringify(join(root, "style.css"))};\n${fontFaces()}\n`, loader: "css", resolveDir: root,
    }));
    b.onResolve({ filter: /^ov-font:/ }, (a) => ({ path: a.path.slice("ov-font:".length) }));
  },
};

// The folder is the page as served, so what an earlier build left there goes first. Only a folder that
// holds a page (or the files of the earlier one-file bundle) is emptied.
const OWN = new Set(["index.html", "assets", "app.js", "style.css"]);
if (existsSync(out)) {
  const strangers = readdirSync(out).filter((f) => !OWN.has(f));
  if (strangers.length) throw new Error(`${out} holds files that are not the page's (${strangers.slice(0, 3).join(", ")}); name an empty folder`);
  for (const f of OWN) rmSync(join(out, f), { recursive: true, force: true });
}
const assets = join(out, "assets");
mkdirSync(assets, { recursive: true });
const result = await build({
  entryPoints: [{ in: join(root, "src/main.ts"), out: "index" }, { in: "ov-style", out: "style" }],
  outdir: assets,
  bundle: true,
  splitting: true,
  format: "esm",
  target: "es2022",
  entryNames: "[name]-[hash]",
  chunkNames: "[name]-[hash]",
  assetNames: "[name]-[hash]",
  publicPath: "/assets",
  loader: { ".ttf": "file" },
  sourcemap: "linked",
  minify: false,
  legalComments: "none",
  metafile: true,
  alias: { "ov-sample": sample, "ov-crdt": crdt },
  plugins: [styleEntry],
  logLevel: "warning",
});

// The start-up script, the chunks it imports at once (fetched ahead), and the style sheet.
const outputs = result.metafile.outputs;
const rel = (file) => "/" + resolve(file).slice(out.length + 1).split("\\").join("/");
const entry = (name) => Object.keys(outputs).find((f) => outputs[f].entryPoint !== undefined && basename(f).startsWith(`${name}-`) && !f.endsWith(".map"));
const index = entry("index");
const style = Object.keys(outputs).find((f) => f.endsWith(".css") && basename(f).startsWith("style-"));
const ahead = [];
const walk = (file) => {
  for (const imp of outputs[file].imports) {
    if (imp.kind !== "import-statement" || ahead.includes(imp.path)) continue;
    ahead.push(imp.path);
    walk(imp.path);
  }
};
walk(index);
const head = [
  `<script type="module" src="${rel(index)}"></script>`,
  ...ahead.map((f) => `<link rel="modulepreload" href="${rel(f)}">`),
  `<link rel="stylesheet" href="${rel(style)}">`,
].join("\n");
const html = readFileSync(join(root, "index.html"), "utf8");
if (!html.includes("<!-- page assets -->")) throw new Error("index.html has no <!-- page assets --> line");
writeFileSync(join(out, "index.html"), html.replace("<!-- page assets -->", head));
