// The page as the shell carries it: index.html and the files under assets/ that it names, as built.
// Usage: node --test tests/bundle/  (OV_WEB_DIST names the bundle folder; default dist/)
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(process.env.OV_WEB_DIST ?? join(here, "../../dist"));
const html = readFileSync(join(dist, "index.html"), "utf8");
const assets = readdirSync(join(dist, "assets")).sort();
const read = (path) => readFileSync(join(dist, path.replace(/^\//, "")), "utf8");
const HASHED = /^([A-Za-z]+(?:-[A-Za-z]+)?)-([A-Z0-9]{8})\.(js|css|ttf)$/;

describe("the built page", () => {
  test("index.html loads the start-up script, fetches ahead what it imports at once, then the style sheet", () => {
    const head = html.slice(html.indexOf("<head>"), html.indexOf("</head>"));
    assert.match(html, /^<!doctype html>\n<html lang="en">/);
    assert.match(head, /<meta charset="utf-8">\n<meta name="viewport" content="width=device-width, initial-scale=1.0">\n<title>Orvane<\/title>\n<script type="module"/);
    const tags = [...head.matchAll(/<(script|link)\b[^>]*>/g)].map((m) => m[0]);
    assert.match(tags[0], /^<script type="module" src="\/assets\/index-[A-Z0-9]{8}\.js">$/);
    assert.match(tags.at(-1), /^<link rel="stylesheet" href="\/assets\/style-[A-Z0-9]{8}\.css">$/);
    const ahead = tags.slice(1, -1).map((t) => /^<link rel="modulepreload" href="([^"]+)">$/.exec(t)?.[1]);
    assert.ok(ahead.every(Boolean), tags.join("\n"));
    // What the start-up chunk imports at once, and what those import, is exactly what is fetched ahead.
    const seen = new Set();
    const walk = (path) => {
      for (const m of read(path).matchAll(/^import\s(?:[^;]*?from\s*)?"(?:\.\/|\/assets\/)([^"]+)";/gm)) {
        const dep = `/assets/${m[1]}`;
        if (!seen.has(dep)) {
          seen.add(dep);
          walk(dep);
        }
      }
    };
    walk(/src="([^"]+)"/.exec(tags[0])[1]);
    assert.deepEqual([...ahead].sort(), [...seen].sort());
    for (const path of [...ahead, /src="([^"]+)"/.exec(tags[0])[1], /href="([^"]+)"/.exec(tags.at(-1))[1]]) {
      assert.ok(assets.includes(path.slice("/assets/".length)), `${path} is built`);
    }
  });

  test("every script and the style sheet is named with a content hash and has its source map", () => {
    const named = assets.filter((f) => !f.endsWith(".map"));
    for (const f of named) assert.match(f, HASHED, f);
    for (const f of named.filter((f) => /\.(js|css)$/.test(f))) {
      assert.ok(assets.includes(`${f}.map`), `${f}.map`);
      const map = JSON.parse(read(`assets/${f}.map`));
      assert.equal(map.version, 3, f);
      // A chunk of the bundler's own helpers has no sources of ours.
      assert.ok(Array.isArray(map.sources) && typeof map.mappings === "string", f);
      const comment = f.endsWith(".js") ? `//# sourceMappingURL=/assets/${f}.map` : `/*# sourceMappingURL=/assets/${f}.map */`;
      assert.ok(read(`assets/${f}`).trimEnd().endsWith(comment), `${f} names its map`);
    }
    assert.deepEqual(assets.filter((f) => f.endsWith(".map")).map((f) => f.slice(0, -4)).filter((f) => !assets.includes(f)), []);
  });

  test("the sixteen carried faces, the system's files byte for byte, each named in a face rule of the style sheet", () => {
    const faces = [];
    for (const family of ["LiberationSerif", "LiberationSans", "Carlito", "Caladea"])
      for (const face of ["Regular", "Bold", "Italic", "BoldItalic"]) faces.push(`${family}-${face}`);
    const fonts = assets.filter((f) => f.endsWith(".ttf"));
    assert.deepEqual(fonts.map((f) => HASHED.exec(f)?.[1]).sort(), [...faces].sort());
    const css = read(`assets/${assets.find((f) => /^style-.*\.css$/.test(f))}`);
    const rules = [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map((m) => m[1]);
    assert.equal(rules.length, 16);
    const families = { LiberationSerif: "Liberation Serif", LiberationSans: "Liberation Sans", Carlito: "Carlito", Caladea: "Caladea" };
    for (const font of fonts) {
      const [, name] = HASHED.exec(font);
      const [family, face] = name.split("-");
      const rule = rules.find((r) => r.includes(`url("/assets/${font}")`));
      assert.ok(rule, `${font} has a face rule`);
      assert.match(rule, new RegExp(`font-family: "${families[family]}"`), font);
      assert.match(rule, new RegExp(`font-weight: ${face.startsWith("Bold") ? 700 : 400}`), font);
      assert.match(rule, new RegExp(`font-style: ${face.endsWith("Italic") ? "italic" : "normal"}`), font);
      assert.match(rule, /font-display: swap/, font);
      const folder = family.startsWith("Liberation") ? "/usr/share/fonts/truetype/liberation2" : "/usr/share/fonts/truetype/crosextra";
      assert.ok(readFileSync(join(dist, "assets", font)).equals(readFileSync(join(folder, `${name}.ttf`))), `${font} is the system's ${name}.ttf`);
    }
  });

  test("the self-check runner is a chunk of its own, neither loaded nor fetched ahead, imported only when it runs", () => {
    const smoke = assets.filter((f) => /^smoke-[A-Z0-9]{8}\.js$/.test(f));
    assert.equal(smoke.length, 1, assets.join(", "));
    assert.ok(!html.includes(smoke[0]), "index.html names the runner");
    const scripts = assets.filter((f) => f.endsWith(".js") && f !== smoke[0]);
    const importers = scripts.filter((f) => read(`assets/${f}`).includes(`import("/assets/${smoke[0]}")`));
    assert.ok(importers.length >= 1, "nothing imports the runner when it runs");
    for (const f of scripts) {
      const staticImports = [...read(`assets/${f}`).matchAll(/^import\s(?:[^;]*?from\s*)?"([^"]+)";/gm)].map((m) => m[1]);
      assert.ok(!staticImports.some((p) => p.endsWith(smoke[0])), `${f} imports the runner at once`);
    }
  });
});
