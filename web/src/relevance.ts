// Which commands are of use now. A command that cannot apply to the document as it stands is hidden; one
// that applies to the document but not where the cursor is, is greyed (so the toolbar does not shift as
// the cursor moves). Pure: the page reads the situation and applies the verdicts.

/** What the document and the cursor offer, read afresh each time it is needed. */
export interface Situation {
  /** Saved versions of the document. */
  versions: number;
  /** A version is chosen to compare with. */
  baseline: boolean;
  /** Changes not accepted (proposed and held). */
  open: number;
  /** There are open changes and a change to act on (at the cursor, or the current one). */
  atChange: boolean;
  /** The cursor is inside a clause. */
  inClause: boolean;
  /** Clauses locked as agreed. */
  locks: number;
  /** The innermost locked clause strictly around the selection's start. */
  lockHere: "none" | "intact" | "broken";
  /** The selection lies wholly inside one place of a defined term. */
  inTerm: boolean;
  /** The document came from a Word file it can be written back into. */
  fromWord: boolean;
  /** The document came from a PDF whose original pages are kept. */
  fromPdf: boolean;
  /** A version is shown beside the draft. */
  beside: boolean;
}

export type Relevance = "shown" | "off" | "hidden";

/** The governed commands, in the order they are sent to the shell. */
export const GOVERNED: readonly string[] = [
  "write_back", "write_back_tracked", "return_docx", "agreed_versions", "compare", "side_by_side", "original_pdf",
  "clause_history", "prev_change", "next_change", "accept_change", "reject_change", "hold_change", "accept_all",
  "changes_by_kind", "export_blackline", "export_docx_tracked", "export_issues_pdf", "export_issues_docx",
  "lock_clause", "unlock_clause", "term_uses", "rename_term",
];

const governed = new Set(GOVERNED);
export const isGoverned = (id: string): boolean => governed.has(id);

const either = (shown: boolean, otherwise: Relevance): Relevance => (shown ? "shown" : otherwise);

/** The verdict on a command in a situation; every command outside `GOVERNED` is shown. */
export function relevance(id: string, s: Situation): Relevance {
  switch (id) {
    case "write_back":
    case "write_back_tracked":
      return either(s.fromWord, "hidden");
    case "original_pdf":
      return either(s.fromPdf, "hidden");
    case "return_docx":
    case "compare":
      return either(s.versions > 0 || s.baseline, "hidden");
    case "agreed_versions":
      return either(s.versions > 0, "hidden");
    case "clause_history":
      return s.versions === 0 ? "hidden" : either(s.inClause, "off");
    case "side_by_side":
      return either(s.baseline || s.beside, "hidden");
    case "prev_change":
    case "next_change":
    case "accept_all":
    case "changes_by_kind":
      return either(s.open > 0, "hidden");
    case "accept_change":
    case "reject_change":
    case "hold_change":
      return s.open === 0 ? "hidden" : either(s.atChange, "off");
    case "export_blackline":
    case "export_docx_tracked":
    case "export_issues_pdf":
    case "export_issues_docx":
      return either(s.baseline, "hidden");
    case "lock_clause":
      return either(s.inClause && s.lockHere !== "intact", "off");
    case "unlock_clause":
      return s.locks === 0 ? "hidden" : either(s.lockHere !== "none", "off");
    case "term_uses":
    case "rename_term":
      return either(s.inTerm, "off");
    default:
      return "shown";
  }
}

/** The reason shown with a greyed command; empty for every command without one. */
export function whyOff(id: string, s: Situation): string {
  switch (id) {
    case "accept_change":
    case "reject_change":
    case "hold_change":
      return "place the cursor in a tracked change, or select one in Changes";
    case "clause_history":
      return "place the cursor inside a clause to view its history";
    case "lock_clause":
      return s.lockHere === "intact" ? "this clause is already locked as agreed" : "place the cursor inside a clause";
    case "unlock_clause":
      return "place the cursor inside a locked clause";
    case "term_uses":
    case "rename_term":
      return "place the cursor in a defined term or its definition";
    default:
      return "";
  }
}

/** The governed commands the native menu greys: every one whose verdict is not "shown". */
export function greyed(s: Situation): string[] {
  return GOVERNED.filter((id) => relevance(id, s) !== "shown");
}
