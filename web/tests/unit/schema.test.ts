import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { buildSchema, fontStyle, ID_TYPES, schema, sharedSchema, signatorySpec } from "../../src/model/schema";

describe("editor schema", () => {
  test("types follow the shared file's order; the footnote id is required", () => {
    assert.deepEqual(Object.keys(schema.nodes), Object.keys(sharedSchema.nodes));
    assert.deepEqual(Object.keys(schema.marks), Object.keys(sharedSchema.marks));
    assert.equal(schema.topNodeType.name, "doc");
    assert.equal(schema.nodes.footnote.hasRequiredAttrs(), true);
    assert.equal(schema.nodes.paragraph.hasRequiredAttrs(), false);
    assert.deepEqual({ ...schema.nodes.paragraph.create().attrs }, { id: null, style: "body", local: null });
    assert.equal(schema.marks.link.spec.inclusive, false);
    assert.ok([...ID_TYPES].every((n) => "id" in (schema.nodes[n].spec.attrs ?? {})));
  });

  test("a type without a drawing makes building fail, naming it", () => {
    const file = JSON.parse(JSON.stringify(sharedSchema));
    file.nodes.aside = { group: "block", content: "inline*" };
    assert.throws(() => buildSchema(file), /"aside"/);
    const marks = JSON.parse(JSON.stringify(sharedSchema));
    marks.marks.glow = {};
    assert.throws(() => buildSchema(marks), /"glow"/);
  });

  test("font marks draw in points and plain colours", () => {
    const cases: [object, string][] = [
      [{ family: "Carlito", size_hpt: 21, color: null }, 'font-family:"Carlito",sans-serif;font-size:10.5pt;--hpt:21'],
      [{ family: "Liberation Serif", size_hpt: null, color: "#1f4e9c;x" }, 'font-family:"Liberation Serif",serif;color:#1f4e9c;--fc:#1f4e9c'],
      [{ family: 'Evil";}<b>\\', size_hpt: 0, color: null }, 'font-family:"Evil}b",serif'],
      [{ family: "Liberation Sans", size_hpt: null, color: null }, 'font-family:"Liberation Sans",sans-serif'],
      [{ family: null, size_hpt: 4294967295, color: null }, "font-size:2147483647.5pt;--hpt:4294967295"],
      // Sizes that do not fit an unsigned 32-bit number are drawn as no size.
      [{ family: null, size_hpt: 4294967296, color: null }, ""],
      [{ family: null, size_hpt: -4, color: null }, ""],
      [{ family: null, size_hpt: 1e300, color: null }, ""],
      [{ family: null, size_hpt: "abc", color: null }, ""],
      [{ family: null, size_hpt: "24", color: null }, "font-size:12pt;--hpt:24"],
    ];
    for (const [attrs, want] of cases) assert.equal(fontStyle(attrs), want, JSON.stringify(attrs));
  });

  test("signatories draw from their execution record", () => {
    const text = (spec: unknown): string => Array.isArray(spec) ? spec.slice(1).filter((c) => Array.isArray(c) || typeof c === "string").map(text).join("|") : typeof spec === "string" ? spec : "";
    const classes = (spec: unknown, out: string[] = []): string[] => {
      if (Array.isArray(spec)) {
        const a = spec[1];
        if (a && typeof a === "object" && !Array.isArray(a) && (a as { class?: string }).class) out.push((a as { class: string }).class);
        spec.slice(1).forEach((c) => classes(c, out));
      }
      return out;
    };
    const plain = signatorySpec({ id: null, party: "Acme", name: "", capacity: "Director", execution: null });
    assert.deepEqual(plain, ["div", { class: "signatory", "data-id": null }, "Acme, Director"]);
    const deed = signatorySpec({ id: "X", party: "", name: "", capacity: "", execution: { kind: "uk_deed" } });
    assert.equal((deed as unknown as unknown[])[1] && ((deed as unknown as unknown[])[1] as { class: string }).class, "signatory sig-full");
    assert.ok(text(deed).includes("EXECUTED AS A DEED by the Company"));
    assert.ok(text(deed).includes("Authorized Signatory|Director / Secretary"));
    assert.ok(classes(deed).includes("sig-cols"));
    const witnessed = signatorySpec({ party: "Acme", name: "Ann", capacity: "CEO", execution: { kind: "individual", witness: true, role: "seller", qes_space: true, acting_through: " Fund GP \n\n Manager ", place_date: "Paris" } });
    const t = text(witnessed);
    for (const want of ["SELLER", "Individual", "QES", "Fund GP", "Manager", "Paris", "Ann / CEO", "In the presence of: Witness"]) assert.ok(t.includes(want), want);
    assert.ok(classes(witnessed).includes("sig-col sig-witness"));
    const second = signatorySpec({ party: "Acme", execution: { kind: "", second_name: "Bo" } });
    assert.ok(text(second).includes("Authorized Signatory|Bo"));
    assert.equal(((second as unknown as unknown[])[1] as { "data-kind": string })["data-kind"], "corporate");
  });
});
