// What the page knows of the core's computed view of a document: numbers, labels, reference texts and
// locks. The core sends it through the computed view's plugin metadata.

export type XrefForm = "number" | "title" | "number_title" | "page";

export interface RefText {
  number?: string;
  title?: string;
  number_title?: string;
  page?: string;
}

export interface DocView {
  /** The document's language. */
  lang?: string;
  /** Clause numbers by clause id. */
  clauses?: { [id: string]: string };
  /** List-item labels by list-item id. */
  labels?: { [id: string]: string };
  /** Footnote numbers by footnote id. */
  footnotes?: { [id: string]: string };
  /** Reference texts by target id. */
  refs?: { [id: string]: RefText };
  /** Ids of locked clauses. */
  locked?: string[];
}

export interface PageSummary {
  /** Ids of the blocks that start a page, in order. */
  breaks?: string[];
}

/** The text a cross-reference shows in a form, "[ref]" when the view has none. */
export function refText(view: DocView | null | undefined, target: unknown, form: unknown): string {
  if (typeof target !== "string" || !view?.refs) return "[ref]";
  const entry = view.refs[target];
  const f = (typeof form === "string" ? form : "number") as XrefForm;
  return entry?.[f] ?? entry?.number ?? "[ref]";
}
