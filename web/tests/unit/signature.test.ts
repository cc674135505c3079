import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
  buildBlock, changeKind, DEFAULT_LINE, entriesError, existingBlock, keptEntries, KINDS, NEEDS_A_NAME, newEntry, readBlock, recordOf,
  savedNotice, startingEntries, type Kind, type SigEntry,
} from "../../src/signature";
import { doc, fid, p, schema, sigBlock } from "../support/fixtures";

const entry = (over: Partial<SigEntry>): SigEntry => ({ ...newEntry(over.kind ?? "corporate"), ...over });

describe("signature block entities", () => {
  test("each kind starts with its defaults", () => {
    const cases: [Kind, Partial<SigEntry>][] = [
      ["corporate", { capacity: "Authorized Signatory", acting_through: "", witness: false, qes_space: false, second_capacity: "" }],
      ["joint_dual", { capacity: "Authorized Signatory", second_capacity: "Authorized Signatory", qes_space: true, witness: false }],
      ["fund_gp", { capacity: "Authorized Signatory", acting_through: "By: [General Partner], its general partner" }],
      ["individual", { capacity: "", witness: false }],
      ["uk_deed", { capacity: "Director", witness: true, qes_space: false }],
      ["power_of_attorney", { capacity: "Attorney-in-Fact", acting_through: "represented pursuant to Power of Attorney dated [Date]:" }],
    ];
    for (const [kind, want] of cases) {
      const e = newEntry(kind);
      for (const [k, v] of Object.entries(want)) assert.deepEqual(e[k as keyof SigEntry], v, `${kind}.${k}`);
      assert.deepEqual([e.role, e.party, e.name, e.second_name, e.place_date, e.notice_details], ["", "", "", "", "", ""], kind);
    }
    assert.deepEqual(KINDS.map((k) => k.add), ["+ Corporate", "+ Joint Dual (CH/DE)", "+ Fund / LP", "+ Individual", "+ UK Deed", "+ PoA"]);
  });

  test("another kind fills only empty values", () => {
    const cases: [Partial<SigEntry>, Kind, Partial<SigEntry>][] = [
      [{ capacity: "" }, "uk_deed", { capacity: "Director" }],
      [{ capacity: "CEO" }, "uk_deed", { capacity: "CEO" }],
      [{ capacity: "  " }, "power_of_attorney", { capacity: "Attorney-in-Fact" }],
      [{ second_capacity: "" }, "joint_dual", { second_capacity: "Authorized Signatory" }],
      [{ second_capacity: "Secretary" }, "joint_dual", { second_capacity: "Secretary" }],
      [{ capacity: "" }, "individual", { capacity: "" }],
    ];
    for (const [from, kind, want] of cases) {
      const e = changeKind(entry({ ...from, witness: false }), kind);
      assert.equal(e.kind, kind);
      for (const [k, v] of Object.entries(want)) assert.equal(e[k as keyof SigEntry], v, `${kind}.${k} from ${JSON.stringify(from)}`);
      assert.equal(e.witness, false, "the witness is the person's to set");
    }
  });

  test("without entities the dialog offers Seller and Buyer; saving needs a party or a name", () => {
    const start = startingEntries([]);
    assert.deepEqual(start.map((e) => [e.kind, e.party, e.capacity]), [["corporate", "Seller", "Authorized Signatory"], ["corporate", "Buyer", "Authorized Signatory"]]);
    assert.equal(entriesError(start), null);
    assert.equal(entriesError([entry({ party: " ", name: "", capacity: "Director" })]), NEEDS_A_NAME);
    assert.equal(entriesError([entry({ party: "", name: "Ann" })]), null);
    assert.deepEqual([savedNotice(1), savedNotice(2)], ["Saved signature block with 1 entity.", "Saved signature block with 2 entities."]);
  });
});

describe("execution records", () => {
  test("only what is set, trimmed; null for a bare corporate entity", () => {
    const cases: [string, Partial<SigEntry>, unknown][] = [
      ["bare corporate", { party: "Seller" }, null],
      ["corporate with blanks only", { role: "  ", acting_through: " \n ", place_date: " " }, null],
      ["corporate with a role", { role: " AS SELLER " }, { role: "AS SELLER" }],
      ["individual with a witness", { kind: "individual", witness: true, second_name: "Bob" }, { kind: "individual", witness: true }],
      ["uk_deed with a witness hides the second signatory", { kind: "uk_deed", witness: true, second_name: "Bob", second_capacity: "Secretary" }, { kind: "uk_deed", witness: true }],
      ["uk_deed without a witness keeps it", { kind: "uk_deed", witness: false, second_name: " Bob ", second_capacity: "Secretary" },
        { kind: "uk_deed", second_name: "Bob", second_capacity: "Secretary" }],
      ["fund_gp chain with an empty middle line", { kind: "fund_gp", acting_through: "By: GP One\n\n  By: Manager LLC  " }, { kind: "fund_gp", acting_through: ["By: GP One", "By: Manager LLC"] }],
      ["joint_dual", { kind: "joint_dual", second_name: "Eve" }, { kind: "joint_dual", second_name: "Eve", second_capacity: "Authorized Signatory", qes_space: true }],
      ["closing options", { place_date: " Zurich ", notice_details: "Bahnhofstrasse 1\n8001 Zurich", qes_space: true },
        { place_date: "Zurich", notice_details: "Bahnhofstrasse 1\n8001 Zurich", qes_space: true }],
      ["a second signatory of a corporate entity is not written", { second_name: "Bob" }, null],
    ];
    for (const [name, over, want] of cases) assert.deepEqual(recordOf(entry(over)), want, name);
  });

  test("the block: the trimmed execution line, then one signatory per entity with a party, a name or a capacity", () => {
    const b = buildBlock("  In witness whereof  ", [
      entry({ party: " Seller AG ", name: "Ann", capacity: " CEO " }),
      entry({ party: " ", name: "", capacity: "" }),
      entry({ party: "", name: "", capacity: "Director", role: "x" }),
    ], { block: "B", line: "L" });
    assert.deepEqual(b, {
      type: "signature_block", attrs: { id: "B" }, content: [
        { type: "paragraph", attrs: { id: "L", style: "signature", local: null }, content: [{ type: "text", text: "In witness whereof" }] },
        { type: "signatory", attrs: { id: null, party: "Seller AG", name: "Ann", capacity: "CEO", execution: null } },
        { type: "signatory", attrs: { id: null, party: "", name: "", capacity: "Director", execution: { role: "x" } } },
      ],
    });
    const blank = buildBlock(" ", [entry({ party: "A" })]);
    assert.equal((blank.content[0] as { content?: unknown }).content, undefined, "a blank line leaves the paragraph empty");
    assert.ok(schema.nodeFromJSON(blank).check() === undefined);
  });
});

describe("reading an existing block", () => {
  test("field by field, with fallbacks for what is not well formed", () => {
    const sig = (attrs: unknown) => ({ type: "signatory", attrs });
    const block = (...content: unknown[]) => ({ type: "signature_block", attrs: { id: "x" }, content });
    const cases: [string, unknown, string, Partial<SigEntry>[]][] = [
      ["a plain block", block(p("Signed"), sig({ party: "Acme", name: "Ann", capacity: "Director", execution: null })), "Signed",
        [{ kind: "corporate", party: "Acme", name: "Ann", capacity: "Director", witness: false, qes_space: false }]],
      ["an unknown kind reads as corporate", block(p("x"), sig({ party: "A", execution: { kind: "llp", role: "AS BUYER" } })), "x", [{ kind: "corporate", role: "AS BUYER" }]],
      ["a chain that is not a list reads as none", block(p("x"), sig({ name: "N", execution: { kind: "fund_gp", acting_through: "By: GP" } })), "x",
        [{ kind: "fund_gp", acting_through: "" }]],
      ["a chain's lines that are not texts are left out", block(p("x"), sig({ name: "N", execution: { acting_through: ["By: GP", 3, null, "By: M"] } })), "x",
        [{ acting_through: "By: GP\nBy: M" }]],
      ["mistyped fields read as empty", block(p("x"), sig({ party: 7, name: null, capacity: ["x"], execution: { witness: "yes", qes_space: 1, place_date: 5, second_name: {} } })), "x",
        [{ party: "", name: "", capacity: "", witness: false, qes_space: false, place_date: "", second_name: "" }]],
      ["an execution that is not an object", block(p("x"), sig({ party: "A", execution: "uk_deed" })), "x", [{ kind: "corporate", party: "A" }]],
      ["no attributes at all", block(p("x"), { type: "signatory" }), "x", [{ party: "", name: "", capacity: "" }]],
      ["the last of several paragraphs", block(p("first"), p("second"), sig({ party: "A" })), "second", [{ party: "A" }]],
      ["no paragraph", block(sig({ party: "A" })), DEFAULT_LINE, [{ party: "A" }]],
      ["no block", null, DEFAULT_LINE, []],
      ["content that is not a list", { type: "signature_block", content: "junk" }, DEFAULT_LINE, []],
    ];
    for (const [name, b, line, want] of cases) {
      const got = readBlock(b as never);
      assert.equal(got.line, line, name);
      assert.equal(got.entries.length, want.length, name);
      want.forEach((w, i) => {
        for (const [k, v] of Object.entries(w)) assert.deepEqual(got.entries[i][k as keyof SigEntry], v, `${name}: ${k}`);
      });
    }
  });

  test("the existing block is the last top-level node only", () => {
    const withBlock = doc(p("a"), sigBlock());
    const found = existingBlock(withBlock)!;
    assert.equal(found.node.type.name, "signature_block");
    assert.equal(found.pos + found.node.nodeSize, withBlock.content.size);
    assert.deepEqual(readBlock(found.node).entries.map((e) => e.party), ["Acme"]);
    assert.equal(existingBlock(doc(p("a"))), null);
  });
});

// ---- the property: any block opens and saves into a block the core reads ----------------------------------------

function prng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = ["", " ", "Acme AG", "  Ann Smith ", "Director", "AS SELLER", "By: GP LLC", "Zurich, ____ 2026", "Line one\nLine two", "\u00e9\u00e8 \u201cq\u201d", "<b>not markup</b>"];

/** A value for a field of a block from anywhere: mostly of its type, sometimes not. */
function anyValue(r: () => number, kind: "text" | "bool" | "list" | "kind"): unknown {
  const pick = <T>(xs: T[]) => xs[Math.floor(r() * xs.length)];
  if (r() < 0.15) return pick<unknown>([null, 3, true, "x", [], {}, ["a", 1]]);
  if (kind === "text") return pick(WORDS);
  if (kind === "bool") return r() < 0.5;
  if (kind === "kind") return pick<string>([...KINDS.map((k) => k.kind), "llp", ""]);
  return Array.from({ length: Math.floor(r() * 4) }, () => pick(WORDS));
}

function anyBlock(r: () => number): { [k: string]: unknown } {
  const signatories = Array.from({ length: 1 + Math.floor(r() * 4) }, () => {
    const execution: { [k: string]: unknown } = {};
    const fields: [string, "text" | "bool" | "list" | "kind"][] = [["kind", "kind"], ["role", "text"], ["acting_through", "list"], ["second_name", "text"],
      ["second_capacity", "text"], ["witness", "bool"], ["place_date", "text"], ["notice_details", "text"], ["qes_space", "bool"]];
    for (const [k, t] of fields) if (r() < 0.4) execution[k] = anyValue(r, t);
    return {
      type: "signatory",
      attrs: { id: fid(), party: anyValue(r, "text"), name: anyValue(r, "text"), capacity: anyValue(r, "text"), execution: r() < 0.2 ? null : r() < 0.1 ? "junk" : execution },
    };
  });
  return { type: "signature_block", attrs: { id: fid() }, content: [p(String(anyValue(r, "text") ?? "")), ...signatories] };
}

function anyEntries(r: () => number): SigEntry[] {
  return Array.from({ length: 1 + Math.floor(r() * 4) }, () => {
    const e = newEntry(KINDS[Math.floor(r() * KINDS.length)].kind);
    const text = () => WORDS[Math.floor(r() * WORDS.length)];
    for (const k of ["role", "party", "acting_through", "name", "capacity", "second_name", "second_capacity", "place_date", "notice_details"] as const) if (r() < 0.6) e[k] = text();
    if (r() < 0.3) e.witness = !e.witness;
    if (r() < 0.3) e.qes_space = !e.qes_space;
    return e;
  });
}

/** The entities as the dialog opens them; where it would refuse to save, the person names the first party. */
function opened(read: SigEntry[]): SigEntry[] {
  const entries = startingEntries(read);
  if (entriesError(entries)) entries[0] = { ...entries[0], party: "Named Party" };
  return entries;
}

/** The signatories' ids are made fresh on saving; everything else must stay. */
const withIds = (b: ReturnType<typeof buildBlock>) => ({ ...b, content: b.content.map((c) => (c.type === "signatory" ? { ...c, attrs: { ...c.attrs, id: fid() } } : c)) });

function canonical(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(canonical);
  if (v === null || typeof v !== "object") return v;
  const out: { [k: string]: unknown } = {};
  for (const k of Object.keys(v).sort()) {
    const x = (v as { [k: string]: unknown })[k];
    if (x === undefined) continue;
    if ((k === "content" || k === "marks") && Array.isArray(x) && x.length === 0) continue;
    out[k] = canonical(x);
  }
  return out;
}

const tools = process.env.OV_SNAPSHOT_OF_PM?.trim() && process.env.OV_PM_OF_SNAPSHOT?.trim();

/** The block as the core reads it back: the document through the core's writer and reader. */
function coreRead(block: unknown): unknown {
  const tree = { type: "doc", content: [p("Agreement"), block] };
  const snap = spawnSync(process.env.OV_SNAPSHOT_OF_PM!, [], { input: JSON.stringify(tree), maxBuffer: 64 << 20 });
  assert.equal(snap.status, 0, `snapshot_of_pm: ${snap.stderr}`);
  const back = spawnSync(process.env.OV_PM_OF_SNAPSHOT!, [], { input: snap.stdout, maxBuffer: 64 << 20 });
  assert.equal(back.status, 0, `pm_of_snapshot: ${back.stderr}`);
  return (JSON.parse(back.stdout.toString("utf8")) as { content: unknown[] }).content.at(-1);
}

describe("any existing block opens and saves", () => {
  test("into a valid block; one in the builder's form saves unchanged", () => {
    const r = prng(20261217);
    for (let i = 0; i < 400; i++) {
      const old = anyBlock(r);
      const read = readBlock(old);
      const entries = opened(read.entries);
      const saved = buildBlock(read.line, entries, { block: "B1" });
      schema.nodeFromJSON(saved).check();
      // built from entries: read back and built again, nothing moves
      const built = buildBlock(read.line, anyEntries(r));
      const again = readBlock(built);
      assert.deepEqual(buildBlock(again.line, again.entries), built, `case ${i}`);
    }
  });

  test("the core reads each saved block with the same records", { skip: !tools && "the core's snapshot tools are not built" }, () => {
    const r = prng(7);
    for (let i = 0; i < 40; i++) {
      const read = readBlock(anyBlock(r));
      const saved = withIds(buildBlock(read.line, opened(read.entries), { block: fid(), line: fid() }));
      assert.deepEqual(canonical(coreRead(saved)), canonical(saved), `case ${i}`);
    }
  });
});
