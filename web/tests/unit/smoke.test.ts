import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { Checks, TESTING } from "../../src/smoke";
import { schema } from "../../src/model/schema";

describe("the self-check's report", () => {
  test("checks: ok only when every one holds; the failed ones by name, in the order they were first made", () => {
    const c = new Checks();
    assert.equal(c.ok, true);
    c.set("formatted", true);
    c.set("referenceShowsNumber", false);
    c.set("pdf", false);
    c.set("saved", true);
    assert.equal(c.ok, false);
    assert.deepEqual(c.failed, ["referenceShowsNumber", "pdf"]);
    // A check made again keeps its place.
    c.set("referenceShowsNumber", true);
    c.set("pdf", false);
    assert.deepEqual(c.failed, ["pdf"]);
    c.set("pdf", true);
    assert.equal(c.ok, true);
  });

  test("the core's view is read list by list; anything that is not a list reads as none", () => {
    const cases: [unknown, number[]][] = [
      [null, [0, 0, 0, 0, 0]],
      ["text", [0, 0, 0, 0, 0]],
      [{ issues: [] }, [0, 0, 0, 0, 0]],
      [{ clauses: [{ id: "a" }], targets: {}, xrefs: "x", issues: [{}, {}], terms: null }, [1, 0, 0, 2, 0]],
    ];
    for (const [given, lengths] of cases) {
      const v = TESTING.viewOf(given);
      assert.deepEqual([v.clauses, v.targets, v.xrefs, v.issues, v.terms].map((l) => l.length), lengths, JSON.stringify(given));
    }
  });
});

describe("places in the draft", () => {
  const p = (text: string) => schema.nodes.paragraph.create(null, text ? schema.text(text) : undefined);
  const clause = (title: string, ...children: ReturnType<typeof p>[]) =>
    schema.nodes.clause.create(null, [schema.nodes.clause_heading.create(null, title ? schema.text(title) : undefined), ...children]);

  test("the end of a block's last text and the start of its first, for paragraphs and clauses", () => {
    const doc = schema.nodes.doc.create(null, [p("Title"), clause("Heading", p("Body one"), p("Body two")), clause("")]);
    const first = 0, second = doc.child(0).nodeSize, third = second + doc.child(1).nodeSize;
    const textAt = (pos: number, len: number) => doc.textBetween(pos, pos + len);
    // The paragraph: its end is right after "Title"; its start is before it.
    assert.equal(doc.textBetween(TESTING.endOfLastText(doc, first) - 5, TESTING.endOfLastText(doc, first)), "Title");
    assert.equal(textAt(TESTING.startOfFirstText(doc, first), 5), "Title");
    // The clause: its last text block is the second body paragraph, its first the heading.
    const end = TESTING.endOfLastText(doc, second);
    assert.equal(doc.textBetween(end - 3, end), "two");
    assert.equal(doc.resolve(end).parent.textContent, "Body two");
    assert.equal(textAt(TESTING.startOfFirstText(doc, second), 7), "Heading");
    // A clause with an empty heading and nothing else: both are inside the heading.
    assert.equal(doc.resolve(TESTING.endOfLastText(doc, third)).parent.type.name, "clause_heading");
    assert.equal(TESTING.startOfFirstText(doc, third), TESTING.endOfLastText(doc, third));
  });
});

describe("the comments step's paragraph", () => {
  const p = (...content: (string | "ref")[]) => schema.nodes.paragraph.create(null, content.map((c) =>
    c === "ref" ? schema.nodes.xref.create({ target: "01TARGET", form: "number" }) : schema.text(c)));
  const clause = (title: string, ...children: ReturnType<typeof p>[]) =>
    schema.nodes.clause.create(null, [schema.nodes.clause_heading.create(null, schema.text(title)), ...children]);

  test("the first paragraph of three blank-separated runs without an inline object, and its words", () => {
    const cases: [string, ReturnType<typeof p>[], string[] | null][] = [
      ["three words", [p("Smoke formatting check.")], ["Smoke", "formatting", "check"]],
      ["two words first, then three", [p("Two words"), p("Seller shall pay")], ["Seller", "shall", "pay"]],
      ["four words are not three", [p("One two three four")], null],
      ["a double space is not a single one", [p("One  two three")], null],
      ["a leading space", [p(" One two three")], null],
      ["an inline object in the text", [p("As in ", "ref", " here")], null],
      ["inside a clause", [clause("A heading of four", p("Buyer’s 2 options"))], ["Buyer", "s", "2", "options"]],
      ["punctuation only between words", [p("(a) b-c d")], ["a", "b", "c", "d"]],
      ["no paragraph at all", [clause("Only a heading")], null],
    ];
    for (const [name, blocks, words] of cases) {
      const doc = schema.nodes.doc.create(null, blocks);
      const got = TESTING.threeWordParagraph(doc);
      assert.deepEqual(got ? got.words.map((w) => w.text) : null, words, name);
      if (got) {
        // Each word's offset is where it stands in the paragraph's text.
        for (const w of got.words) assert.equal(got.node.textContent.slice(w.offset, w.offset + w.text.length), w.text, name);
        assert.equal(doc.nodeAt(got.pos), got.node, name);
      }
    }
  });

  test("message counts and the log line's threads", () => {
    const thread = (id: string, kind: "note" | "comment", messages: number) => ({
      id, kind, status: "open" as const, anchor: null, log: [],
      messages: Array.from({ length: messages }, (_, i) => ({ id: `${id}${i}`, name: "Smoke Test", at: 1, text: "x" })),
    });
    assert.equal(TESTING.messageCount([]), 0);
    assert.equal(TESTING.messageCount([thread("a", "note", 1), thread("b", "comment", 2)]), 3);
    assert.deepEqual(JSON.parse(TESTING.threadsSaid([thread("a", "note", 2)], ["Smoke", "formatting", "check"])), {
      threads: [{ kind: "note", status: "open", anchor: null, messages: 2 }], words: ["Smoke", "formatting", "check"],
    });
  });
});
