// Bundles the unit tests into a folder and runs them with node --test. Usage: node scripts/unit-tests.mjs [outdir]
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const out = resolve(process.argv[2] ?? join(root, "build-tests"));
const built = spawnSync(process.execPath, [join(root, "scripts/build-tests.mjs"), out], { stdio: "inherit" });
if (built.status !== 0) process.exit(built.status ?? 1);
const files = readdirSync(out).filter((f) => f.endsWith(".test.mjs")).map((f) => join(out, f));
const run = spawnSync(process.execPath, ["--test", ...files], { stdio: "inherit" });
process.exit(run.status ?? 1);
