// The benchmark pages of typing.mjs, scroll.mjs and webkit-page.mjs: a page script (typing-page.ts unless
// told) bundled with the given CRDT library, typing.html (the page's own frame, index.html, with the
// benchmark's script and style sheet in place of the page's), the style sheet (with rules added) and, when
// given, the contract, written into `dir`. `web` is the copy of web/ whose frame, sample and packages are used.
import { createRequire } from "node:module";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const here = dirname(fileURLToPath(import.meta.url));
export const ownWeb = resolve(here, "../../web");

/** The value given after `name` on the command line, or `fallback`. */
export function option(name, fallback = null) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
const { build } = createRequire(join(ownWeb, "package.json"))("esbuild");

export async function writeBenchPage(
  dir,
  { crdt, web = ownWeb, entry = "typing-page.ts", plugins = [], style = join(web, "style.css"), extraCss = "", contract = null },
) {
  mkdirSync(dir, { recursive: true });
  await build({
    entryPoints: [join(here, entry)],
    outfile: join(dir, "typing.js"),
    bundle: true,
    format: "esm",
    target: "es2022",
    logLevel: "warning",
    nodePaths: [join(web, "node_modules")],
    plugins,
    alias: { "ov-crdt": resolve(crdt), "ov-sample": join(web, "src/sample-none.json") },
  });
  const frame = readFileSync(join(web, "index.html"), "utf8");
  if (!frame.includes("<!-- page assets -->")) throw new Error(`${join(web, "index.html")} has no <!-- page assets --> line`);
  writeFileSync(join(dir, "typing.html"), frame.replace("<!-- page assets -->",
    '<script type="module" src="typing.js"></script>\n<link rel="stylesheet" href="style.css">').replace("<title>Orvane</title>", "<title>typing benchmark</title>"));
  writeFileSync(join(dir, "style.css"), readFileSync(style, "utf8") + (extraCss ? `\n${extraCss}\n` : ""));
  if (contract) writeFileSync(join(dir, "contract.json"), readFileSync(contract));
}
