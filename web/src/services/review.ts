// The review plugin: the redline's changes and the reader's decisions, decisions kept as history steps
// (so Undo takes one back) and written to the replica's "review" map.
import type { Node as PMNode, Schema } from "prosemirror-model";
import { Plugin, PluginKey } from "prosemirror-state";
import { Step, StepMap, StepResult } from "prosemirror-transform";
import type { CrdtDoc } from "../model/crdt-api";

export type Decision = "accepted" | "rejected" | "held";
const DECISIONS: ReadonlySet<string> = new Set(["accepted", "rejected", "held"]);

export interface ReviewState {
  baseline: string | null;
  changes: unknown[];
  decisions: { [change: string]: Decision };
}

export const reviewKey = new PluginKey<ReviewState>("ov-review");

/** A decision on one change: a history step that leaves the document as it is. */
export class ReviewStep extends Step {
  constructor(readonly change: string, readonly status: Decision | null, readonly previous: Decision | null) {
    super();
  }
  apply(doc: PMNode): StepResult {
    return StepResult.ok(doc);
  }
  invert(): Step {
    return new ReviewStep(this.change, this.previous, this.status);
  }
  map(): Step {
    return this;
  }
  override getMap(): StepMap {
    return StepMap.empty;
  }
  override merge(): Step | null {
    return null;
  }
  toJSON(): { stepType: string; change: string; status: Decision | null; previous: Decision | null } {
    return { stepType: "review", change: this.change, status: this.status, previous: this.previous };
  }
  static override fromJSON(_schema: Schema, json: { change: string; status: Decision | null; previous: Decision | null }): ReviewStep {
    return new ReviewStep(json.change, json.status, json.previous);
  }
}
Step.jsonID("review", ReviewStep);

function fromReplica(replica: CrdtDoc | undefined): ReviewState {
  const state: ReviewState = { baseline: null, changes: [], decisions: {} };
  if (!replica) return state;
  const map = replica.getMap("review");
  const baseline = map.get("baseline");
  if (typeof baseline === "string") state.baseline = baseline;
  for (const key of map.keys()) {
    if (!key.startsWith("status:")) continue;
    const v = map.get(key);
    if (typeof v === "string" && DECISIONS.has(v)) state.decisions[key.slice(7)] = v as Decision;
  }
  return state;
}

/** The review plugin, started from the replica's "review" map when there is one. */
export function reviewPlugin(replica?: CrdtDoc): Plugin<ReviewState> {
  return new Plugin<ReviewState>({
    key: reviewKey,
    state: {
      init: () => fromReplica(replica),
      apply(tr, value) {
        const meta = tr.getMeta(reviewKey) as { changes?: unknown[]; baseline?: string | null } | undefined;
        let next = value;
        if (meta?.baseline !== undefined) next = { ...next, baseline: meta.baseline };
        if (meta?.changes) next = { ...next, changes: meta.changes };
        const steps = tr.steps.filter((s): s is ReviewStep => s instanceof ReviewStep);
        if (steps.length) {
          const decisions = { ...next.decisions };
          for (const s of steps) {
            if (s.status === null) delete decisions[s.change];
            else decisions[s.change] = s.status;
          }
          next = { ...next, decisions };
        }
        return next;
      },
    },
    view: () => ({
      update(view, prev) {
        if (!replica) return;
        const now = reviewKey.getState(view.state)!.decisions;
        if (now === reviewKey.getState(prev)!.decisions) return;
        const map = replica.getMap("review");
        let wrote = false;
        for (const [change, status] of Object.entries(now)) {
          if (map.get(`status:${change}`) !== status) {
            map.set(`status:${change}`, status);
            wrote = true;
          }
        }
        if (wrote) replica.commit();
      },
    }),
  });
}
