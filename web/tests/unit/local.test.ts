import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { LOCAL_KEYS, localCss, mergeLocal } from "../../src/model/local";

describe("paragraph-local formatting", () => {
  test("mergeLocal sets, keeps 0 and false, removes with null, drops unknown fields", () => {
    const cases: [unknown, object, unknown][] = [
      [{ align: "left" }, { align: null }, null],
      [null, { indent_left_tw: 0 }, { indent_left_tw: 0 }],
      [null, { keep_with_next: false }, { keep_with_next: false }],
      [{ align: "left", colour: "red" }, {}, { align: "left" }],
      [{ colour: "red" }, {}, null],
      [{ space_after_tw: 120 }, { align: "justify", space_after_tw: undefined }, { align: "justify" }],
      [null, {}, null],
      ["not a record", { align: "center" }, { align: "center" }],
    ];
    for (const [cur, change, want] of cases) assert.deepEqual(mergeLocal(cur, change), want, JSON.stringify([cur, change]));
    // The merged record's keys follow the field order.
    assert.deepEqual(Object.keys(mergeLocal({ page_break_before: true }, { align: "right" })!), ["align", "page_break_before"]);
    assert.equal(LOCAL_KEYS.length, 8);
  });

  test("localCss draws alignment, indents and spacing in em of the A4 draft sheet", () => {
    const cases: [unknown, string | null][] = [
      [null, null],
      [{ keep_with_next: true, page_break_before: true }, null],
      [{ indent_left_tw: 720 }, "margin-left: 2.873em"],
      [{ indent_first_tw: -360 }, "text-indent: -1.436em"],
      [{ indent_left_tw: 1440, align: "justify" }, "text-align: justify; margin-left: 5.745em"],
      [{ indent_right_tw: 0, space_before_tw: 240, space_after_tw: 120 }, "margin-right: 0em; margin-top: 0.958em; margin-bottom: 0.479em"],
      [{ align: "left; background: red" }, null],
    ];
    for (const [rec, want] of cases) assert.equal(localCss(rec), want, JSON.stringify(rec));
  });
});
