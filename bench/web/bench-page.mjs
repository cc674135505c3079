// The benchmark page of typing.mjs and scroll.mjs: typing-page.ts bundled with the given CRDT library,
// typing.html, the style sheet (with rules added) and the contract, written into `dir`.
import { createRequire } from "node:module";
import { copyFileSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "../../web");
const { build } = createRequire(join(web, "package.json"))("esbuild");

export async function writeBenchPage(dir, { crdt, style = join(web, "style.css"), extraCss = "", contract }) {
  await build({
    entryPoints: [join(here, "typing-page.ts")],
    outfile: join(dir, "typing.js"),
    bundle: true,
    format: "esm",
    target: "es2022",
    logLevel: "warning",
    nodePaths: [join(web, "node_modules")],
    alias: { "ov-crdt": resolve(crdt), "ov-sample": join(web, "src/sample-none.json") },
  });
  copyFileSync(join(here, "typing.html"), join(dir, "typing.html"));
  writeFileSync(join(dir, "style.css"), readFileSync(style, "utf8") + (extraCss ? `\n${extraCss}\n` : ""));
  writeFileSync(join(dir, "contract.json"), readFileSync(contract));
}
