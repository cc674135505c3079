// The words of the report shown once over the text after a Word or PDF file was opened, or a document was
// made from a Word template.
import type { ImportReport } from "./asks";
import type { Imported, ImportNote, Templated } from "./bridge";

/** The first character upper case. */
function capital(s: string): string {
  const text = String(s ?? "");
  const first = text.codePointAt(0);
  if (first === undefined) return text;
  const c = String.fromCodePoint(first);
  return c.toUpperCase() + text.slice(c.length);
}

/** Upper case first, ending with exactly one full stop. */
function sentence(s: string): string {
  const text = capital(String(s ?? "").trim());
  return text.endsWith(".") ? text : `${text}.`;
}

const COMPLETE = "Everything in it was taken over.";

/** The report of a file just opened. */
export function importReport(r: Imported): ImportReport {
  const notes: ImportNote[] = Array.isArray(r.notes) ? r.notes : [];
  const sections: ImportReport["sections"] = [];
  for (const [effect, heading] of [["left", "Not taken over"], ["changed", "Changed on the way"], ["kept", "Kept for review"]] as const) {
    const items = notes.filter((n) => n.effect === effect).map((n) => ({
      what: capital(n.count === 1 ? n.what : `${n.count} × ${n.what}`),
      why: sentence(n.why),
      examples: Array.isArray(n.examples) ? [...n.examples] : [],
    }));
    if (items.length) sections.push({ heading, items });
  }
  const pdf = /\.pdf$/i.test(r.word ?? "");
  const lead = `“${r.word}” is now the document “${r.document}”` + (r.place ? `, ${r.place},` : ",") +
    ` with ${r.summary}. The ${pdf ? "PDF" : "Word"} file is unchanged.`;
  let versionNote: string;
  if (notes.some((n) => n.key === "tracked-change")) {
    versionNote = `The version “${r.version}” holds the text before the Word file's tracked changes, so they show as changes since it, in their authors' names. Compare against it, or send your changes back as tracked changes.`;
  } else if (pdf) {
    versionNote = `The version “${r.version}” holds the text as it came from the PDF: compare against it, or export a blackline or tracked Word draft.`;
  } else {
    versionNote = `The version “${r.version}” holds the text as it came from Word: compare against it, or send your changes back as tracked changes.`;
  }
  return { title: pdf ? "Opened from PDF" : "Opened from Word", lead, sections, complete: notes.length ? null : COMPLETE, versionNote };
}

/** The report of a document just made from a Word template. */
export function templateReport(t: Templated): ImportReport {
  const items = Array.isArray(t.items) ? t.items : [];
  const sections: ImportReport["sections"] = [];
  for (const [outcome, heading] of [["left", "Not taken over"], ["approximated", "Approximated"], ["taken", "Taken over"]] as const) {
    const of = items.filter((i) => i.outcome === outcome).map((i) => ({ what: capital(i.what), why: sentence(i.detail), examples: [] as string[] }));
    if (of.length) sections.push({ heading, items: of });
  }
  return {
    title: "New from Template",
    lead: `“${t.document}” is a new document in the house style of “${t.template}”. The template is unchanged.`,
    sections,
    complete: items.every((i) => i.outcome === "taken") ? COMPLETE : null,
    versionNote: "Its styles keep their Word names: a Word export carries them, with the template's numbering, page, headers and footers.",
  };
}
