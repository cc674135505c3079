// The built-in sample contract shown by a page without a core: the English sample's editor tree, written
// at build time by the core's conversion; a bundle built without it carries the short agreement below.
import type { Node as PMNode, Schema } from "prosemirror-model";
import { seededIds } from "./model/ids";
import generated from "ov-sample";

type J = { [k: string]: unknown };

export function sampleJson(): J {
  // Ids come from a local seeded source, so the agreement is the same on every load.
  const next = seededIds(20261118);
  const p = (text: string, style = "body", extra: J[] = []): J => ({
    type: "paragraph",
    attrs: { id: next(), style, local: null },
    content: [...(text ? [{ type: "text", text }] : []), ...extra],
  });
  const clause = (title: string, ...blocks: J[]): J => ({
    type: "clause",
    attrs: { id: next(), local: null },
    content: [{ type: "clause_heading", content: [{ type: "text", text: title }] }, ...blocks],
  });
  const defId = "01M7NZ8100DEF1N1T10NTERM00";
  const sub = (t: string) => clause(t, p(`${t} applies as agreed.`));
  const cell = (text: string): J => ({ type: "table_cell", attrs: { id: next(), colspan: 1, rowspan: 1 }, content: [p(text)] });
  const row = (a: string, b: string, header = false): J => ({ type: "table_row", attrs: { id: next(), header }, content: [cell(a), cell(b)] });
  const servicesId = next();
  return {
    type: "doc",
    content: [
      p("Services Agreement", "title"),
      p("This agreement is made between Acme Limited and Globex GmbH.", "party"),
      {
        type: "clause",
        attrs: { id: servicesId, local: null },
        content: [
          { type: "clause_heading", content: [{ type: "text", text: "Services" }] },
          {
            type: "paragraph",
            attrs: { id: next(), style: "body", local: null },
            content: [
              { type: "text", text: "The " },
              { type: "text", text: "Services", marks: [{ type: "definition", attrs: { term: defId } }] },
              { type: "text", text: " are described at " },
              { type: "text", text: "the portal", marks: [{ type: "link", attrs: { href: "https://example.com/services" } }] },
              { type: "text", text: " and " },
              { type: "text", text: "must", marks: [{ type: "strong" }] },
              { type: "text", text: " be performed with care." },
              { type: "footnote", attrs: { id: next() }, content: [p("As updated from time to time.")] },
            ],
          },
        ],
      },
      clause("Fees",
        p("The fees are set out in the table below."),
        { type: "table", attrs: { id: next(), style: null }, content: [row("Item", "Fee", true), row("Set-up", "EUR 1,000"), row("Support", "EUR 200")] }),
      clause("Obligations",
        p("Each party shall:"),
        sub("Cooperation"), sub("Information"), sub("Records"), sub("Audits")),
      clause("Term",
        p("This agreement runs for one year; see", "body", [
          { type: "text", text: " " },
          { type: "xref", attrs: { target: servicesId, form: "number", doc: null, shown: null } },
        ]),
        { type: "list", attrs: { id: next(), kind: "bullet", style: null }, content: [
          { type: "list_item", attrs: { id: next() }, content: [p("It renews each year.")] },
          { type: "list_item", attrs: { id: next() }, content: [p("Either party may end it.")] },
        ] }),
      p("Signed by the parties on the date above."),
      {
        type: "signature_block",
        attrs: { id: next() },
        content: [
          p("Signatures"),
          { type: "signatory", attrs: { id: next(), party: "Acme Limited", name: "Ann Smith", capacity: "Director", execution: null } },
          { type: "signatory", attrs: { id: next(), party: "Globex GmbH", name: "Bert Meyer", capacity: "Geschäftsführer", execution: null } },
        ],
      },
    ],
  };
}

/** Whether the bundle carries the English sample made at build time. */
export const hasGeneratedSample: boolean = generated !== null;

/** The built-in sample contract as a document of the schema. */
export function sampleDoc(schema: Schema): PMNode {
  return schema.nodeFromJSON(generated ?? sampleJson());
}

/** The short hand-written agreement, as a document of the schema. */
export function shortAgreement(schema: Schema): PMNode {
  return schema.nodeFromJSON(sampleJson());
}
