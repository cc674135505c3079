// Bundles the unit tests for node: tests/unit/*.test.ts -> build-tests/*.test.mjs.
import { build } from "esbuild";
import { readdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const out = resolve(process.argv[2] ?? join(root, "build-tests"));
rmSync(out, { recursive: true, force: true });
const entries = readdirSync(join(root, "tests/unit")).filter((f) => f.endsWith(".test.ts")).map((f) => join(root, "tests/unit", f));
await build({
  entryPoints: entries,
  outdir: out,
  outExtension: { ".js": ".mjs" },
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node20",
  logLevel: "warning",
  // OV_CRDT_WASM_DIST: the CRDT library's WebAssembly build, for the tests of the binding on it.
  alias: {
    "ov-sample": join(root, "src/sample-none.json"),
    "ov-crdt": process.env.OV_CRDT_WASM_DIST?.trim() ? join(resolve(process.env.OV_CRDT_WASM_DIST), "index.js") : join(root, "src/crdt-none.ts"),
  },
});
