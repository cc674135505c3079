// Writes ov_crdt_wasm_b64.js: the .wasm as a base64 string module, so the page loads it without fetch.
import { readFileSync, writeFileSync } from "node:fs";
const [, , wasm, out] = process.argv;
writeFileSync(out, `export default "${readFileSync(wasm).toString("base64")}";\n`);
