// A contract long enough that most of it lies out of sight in the browser: top-level clauses with
// sub-clauses two levels deep, footnotes in titles, paragraphs, list items and table cells, a footnote
// inside a footnote, paragraphs between clauses with footnotes of their own, and a last block that is a
// clause (so that Ctrl+End lands in one). Every paragraph starts with a word naming it ("c12p3" is the
// third paragraph of clause 12), which is unique in the text; ids are reproducible.
import { seededIds } from "../../src/model/ids";

type J = { [k: string]: unknown };

const FILLER = "The parties agree that the obligations under this clause apply in full and that any notice given " +
  "under it is in writing, delivered by hand or sent by recorded mail to the address set out above, and takes " +
  "effect on the business day after it is received. Nothing in this clause limits any other right or remedy. ";

export function longContractJson(clauses = 40): J {
  const next = seededIds(151);
  const t = (text: string): J => ({ type: "text", text });
  const p = (...content: J[]): J => ({ type: "paragraph", attrs: { id: next(), style: "body", local: null }, content });
  const note = (text: string, ...inner: J[]): J => ({ type: "footnote", attrs: { id: next() }, content: [p(t(text), ...inner)] });
  const clause = (title: J[], ...blocks: J[]): J => ({
    type: "clause",
    attrs: { id: next(), local: null },
    content: [{ type: "clause_heading", content: title }, ...blocks],
  });
  const content: J[] = [
    { type: "paragraph", attrs: { id: next(), style: "title", local: null }, content: [t("Master Services Agreement")] },
    p(t("intro The parties to this agreement are named below"), note("As registered.")),
  ];
  for (let i = 1; i <= clauses; i++) {
    const title = [t(`Clause ${i}`), ...(i % 7 === 3 ? [note(`Title note ${i}.`)] : [])];
    const blocks: J[] = [];
    const paras = 2 + (i % 3);
    for (let j = 1; j <= paras; j++) {
      const inl: J[] = [t(`c${i}p${j} ${FILLER}`)];
      if ((i + j) % 4 === 0) inl.push(note(`Note on ${i}.${j}.`));
      if (i % 9 === 5 && j === 1) inl.push(t("and also"), note(`Second note on ${i}.${j}.`));
      if (i === 11 && j === 2) inl.push(note(`Outer note on ${i}.`, t(" see"), note(`Inner note on ${i}.`)), t(" then"), note(`After the outer note on ${i}.`));
      blocks.push(p(...inl));
    }
    if (i % 5 === 2) {
      blocks.push(clause([t(`Sub ${i}.1`)], p(t(`c${i}s1 ${FILLER}`), note(`Sub note ${i}.`))));
      blocks.push(clause([t(`Sub ${i}.2`)], p(t(`c${i}s2 ${FILLER}`)),
        clause([t(`Sub ${i}.2.1`)], p(t(`c${i}s21 ${FILLER}`), ...(i % 10 === 2 ? [note(`Deep note ${i}.`)] : [])))));
    }
    if (i === 8) {
      blocks.push({ type: "list", attrs: { id: next(), kind: "bullet", style: null }, content: [
        { type: "list_item", attrs: { id: next() }, content: [p(t("c8l1 an item"), note("Item note."))] },
      ] });
      blocks.push({ type: "table", attrs: { id: next(), style: null }, content: [
        { type: "table_row", attrs: { id: next(), header: false }, content: [
          { type: "table_cell", attrs: { id: next(), colspan: 1, rowspan: 1 }, content: [p(t("c8t1 a cell"), note("Cell note."))] },
        ] },
      ] });
    }
    content.push(clause(title, ...blocks));
    if (i % 6 === 0) content.push(p(t(`b${i} Between the clauses`), note(`Between note ${i}.`)));
  }
  return { type: "doc", content };
}
