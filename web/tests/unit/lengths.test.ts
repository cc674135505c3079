import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { indentUnit, parseLength, showLength } from "../../src/lengths";
import { isOwnCopy, tsvToTableHtml, CLIPBOARD_MARKER } from "../../src/paste";

describe("lengths", () => {
  test("parseLength reads typed lengths as whole twips", () => {
    const cases: [string, "cm" | "in" | "pt", number | null][] = [
      ["1,25", "cm", 709], ["0.5 in", "cm", 720], ["6 pt", "cm", 120], ["6", "pt", 120], [".5", "in", 720],
      ["1.", "cm", NaN], ["", "cm", null], ["   ", "in", null], ["-0.5 cm", "cm", -283], ["12 px", "cm", NaN],
      ["2 CM", "in", 1134], ["10mm", "in", 567], ['1"', "cm", 1440], ["1.2.3", "cm", NaN], ["--1", "cm", NaN], ["abc", "cm", NaN],
    ];
    for (const [text, unit, want] of cases) {
      const got = parseLength(text, unit);
      if (Number.isNaN(want as number) && want !== null) assert.ok(Number.isNaN(got), text);
      else assert.equal(got, want, text);
    }
  });

  test("showLength and indentUnit", () => {
    assert.equal(showLength(709, "cm"), "1.25 cm");
    assert.equal(showLength(720, "in"), "0.5 in");
    assert.equal(showLength(130, "pt"), "6.5 pt");
    assert.equal(showLength(0, "cm"), "0 cm");
    for (const [loc, want] of [["en-US", "in"], ["es_MM", "in"], ["en-LR", "in"], ["en-GB", "cm"], ["de-DE", "cm"], ["en", "cm"]]) {
      assert.equal(indentUnit(loc), want, loc);
    }
  });
});

describe("tab-separated text and the clipboard marker", () => {
  test("tsvToTableHtml makes a table with a header row, or nothing", () => {
    assert.equal(tsvToTableHtml("a\tb\tc\r\nd\t<e>\t f&g \r\n"),
      '<table><tbody><tr data-header=""><td><p>a</p></td><td><p>b</p></td><td><p>c</p></td></tr>' +
      "<tr><td><p>d</p></td><td><p>&lt;e&gt;</p></td><td><p>f&amp;g</p></td></tr></tbody></table>");
    for (const text of ["a\tb", "a\nb", "a\tb\nc", Array(14).join("x\t") + "\n" + Array(14).join("y\t"), ""]) {
      assert.equal(tsvToTableHtml(text), null, JSON.stringify(text));
    }
    assert.ok(tsvToTableHtml("a\tb\r\rc\td"));
  });

  test("only this installation's token marks an own copy", () => {
    const token = CLIPBOARD_MARKER["data-ov-clip"];
    assert.match(token, /^[0-9a-f-]{36}$/);
    assert.equal(isOwnCopy(`<p data-ov-clip="${token}">x</p>`), true);
    assert.equal(isOwnCopy(`<p data-ov-clip="00000000-0000-4000-8000-000000000000">x</p>`), false);
    assert.equal(isOwnCopy(`<p data-ov-clip='${token}'>x</p>`), false);
    assert.equal(isOwnCopy(`<p data-pm-slice="0 0 []">x</p>`), false);
  });
});
