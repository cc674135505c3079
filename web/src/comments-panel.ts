// The Comments tab: every thread in reading order with its passage, its messages and a reply box; the
// threads whose passage was deleted after the open ones; resolved threads folded away at the bottom; a
// new thread as a draft card at the top until its first message is posted.
import { el } from "./services/dom";
import { keysShown } from "./keys";
import type { Anchor, Found, Kind, Thread } from "./services/comments";
import { when } from "./who";

export interface Shown {
  thread: Thread;
  state: Found | null;
  pos: number | null;
}
export interface Draft {
  kind: Kind;
  anchor: Anchor;
}
export interface CommentsActions {
  go(id: string): void;
  start(kind: Kind, text: string): void;
  draftKind(kind: Kind): void;
  cancel(): void;
  reply(id: string, text: string): void;
  resolve(id: string, resolved: boolean): void;
  share(id: string, external: boolean): void;
  remove(id: string): void;
  choose(id: string | null): void;
}

const HINT: { [k in Kind]: string } = { note: "Seen only by your side. Never exported.", comment: "Goes out with the Word file with tracked changes." };
const KIND_NAME: { [k in Kind]: string } = { note: "Internal note", comment: "For the other side" };
const LOG_WORDS: { [w: string]: string } = { resolved: "Resolved", reopened: "Reopened", made_external: "Shared with the other side", made_internal: "Made internal", imported: "Came with the Word file" };

/** A quote for a card: no U+FFFC, line breaks as " / ", trimmed, a longer text cut with "…". */
export function quoteShown(q: string, limit = 140): string {
  const s = q.replace(/\uFFFC/g, "").replace(/\s*\n\s*/g, " / ").trim();
  return s.length > limit ? `${s.slice(0, limit - 1)}…` : s;
}

/** The reading order: by position (an unplaced thread at 0), then by id. */
export function readingOrder(list: readonly Shown[]): Shown[] {
  return [...list].sort((a, b) => (a.pos ?? 0) - (b.pos ?? 0) || (a.thread.id < b.thread.id ? -1 : a.thread.id > b.thread.id ? 1 : 0));
}

export class CommentsPanel {
  readonly body: HTMLElement;
  readonly badge: HTMLElement;
  private typed = new Map<string, string>();
  private resolvedOpen = false;
  private signature = "";
  count = 0;

  constructor(private readonly actions: CommentsActions, body?: HTMLElement, badge?: HTMLElement) {
    this.body = body ?? el("div");
    this.badge = badge ?? el("span");
    this.body.classList.add("comments");
    this.badge.classList.add("tab-badge");
  }

  mount(container: HTMLElement): void {
    if (this.body.parentElement !== container) container.append(this.body);
  }

  update(shown: readonly Shown[], active: string | null, draft: Draft | null): void {
    const open = shown.filter((s) => s.thread.status === "open");
    this.count = open.length;
    this.badge.textContent = this.count ? String(this.count) : "";
    this.badge.hidden = this.count === 0;
    const order = readingOrder(shown);
    const sig = JSON.stringify([order.map((s) => [s.thread.id, s.thread.kind, s.thread.status, s.state, s.pos !== null, s.thread.anchor?.quote ?? null, s.thread.messages.length, s.thread.log.length]), active, draft]);
    if (sig === this.signature) return;
    this.signature = sig;
    const box = document.activeElement instanceof HTMLTextAreaElement && this.body.contains(document.activeElement) ? document.activeElement.dataset.thread ?? null : null;
    const out: HTMLElement[] = [];
    if (draft) out.push(this.draftCard(draft));
    const found = order.filter((s) => s.thread.status === "open" && s.pos !== null && s.state !== null);
    const lost = shown.filter((s) => s.thread.status === "open" && (s.pos === null || s.state === null));
    const resolved = order.filter((s) => s.thread.status === "resolved");
    for (const s of found) out.push(this.card(s, s.thread.id === active));
    if (lost.length) {
      out.push(el("h3", { class: "cm-lost" }, "Passage deleted"));
      for (const s of lost) out.push(this.card(s, s.thread.id === active));
    }
    if (resolved.length) {
      const d = el("details", { class: "cm-resolved" });
      d.open = this.resolvedOpen || resolved.some((s) => s.thread.id === active);
      // Opening it here queues a toggle event of its own, which is not the reader's: a section opened for
      // the active thread folds away again once that thread is no longer active.
      let own = d.open;
      d.addEventListener("toggle", () => {
        if (!(own && d.open)) this.resolvedOpen = d.open;
        own = false;
      });
      d.append(el("summary", {}, "Resolved ", el("span", { class: "ch-count" }, String(resolved.length))));
      for (const s of resolved) d.append(this.card(s, s.thread.id === active));
      out.push(d);
    }
    if (!out.length) {
      out.push(el("p", { class: "cm-empty" }, "No comments yet."),
        el("p", { class: "cm-hint" }, `Select words and choose New Internal Note (${keysShown("CmdOrCtrl+Alt+A")}) for your side, or New Comment for the Other Side (${keysShown("CmdOrCtrl+Alt+Shift+A")}) for the Word file you send.`));
    }
    this.body.replaceChildren(...out);
    if (box !== null) this.body.querySelector<HTMLTextAreaElement>(`textarea[data-thread="${CSS.escape(box)}"]`)?.focus();
  }

  /** The reply box of a thread (or the draft's box), scrolled into view. */
  focus(id: string | null): void {
    const t = this.body.querySelector<HTMLTextAreaElement>(`textarea[data-thread="${CSS.escape(id ?? "")}"]`);
    if (t) {
      t.scrollIntoView({ block: "nearest" });
      t.focus();
    }
  }

  private textBox(id: string, placeholder: string, send: string, onSend: (text: string) => void, onCancel: (() => void) | null): HTMLElement {
    const area = el("textarea", { class: "cm-box", placeholder, "aria-label": placeholder, rows: 2, "data-thread": id });
    area.value = this.typed.get(id) ?? "";
    const go = el("button", { type: "button", class: "primary cm-send" }, send);
    const able = () => {
      go.disabled = area.value.trim() === "";
      area.style.height = "auto";
      area.style.height = `${Math.min(220, area.scrollHeight)}px`;
    };
    const sendNow = () => {
      const text = area.value.trim();
      if (!text) return;
      this.typed.delete(id);
      onSend(text);
    };
    area.addEventListener("input", () => {
      this.typed.set(id, area.value);
      able();
    });
    area.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.isComposing) {
        e.preventDefault();
        e.stopPropagation();
        sendNow();
      } else if (e.key === "Escape" && onCancel) {
        e.preventDefault();
        e.stopPropagation();
        this.typed.delete(id);
        onCancel();
      }
    });
    go.addEventListener("click", sendNow);
    queueMicrotask(able);
    go.disabled = area.value.trim() === "";
    const row = el("div", { class: "cm-buttons" });
    if (onCancel) {
      const cancel = el("button", { type: "button" }, "Cancel");
      cancel.addEventListener("click", () => {
        this.typed.delete(id);
        onCancel();
      });
      row.append(cancel);
    }
    row.append(go);
    return el("div", { class: "cm-compose" }, area, row);
  }

  private draftCard(d: Draft): HTMLElement {
    const choice = el("select", { class: "cm-kind-choice", "aria-label": "Who sees it" },
      el("option", { value: "note", selected: d.kind === "note" }, "Internal note"),
      el("option", { value: "comment", selected: d.kind === "comment" }, "For the other side"));
    choice.value = d.kind;
    const hint = el("div", { class: "cm-hint" }, HINT[d.kind]);
    choice.addEventListener("change", () => {
      const k = choice.value === "comment" ? "comment" : "note";
      hint.textContent = HINT[k];
      this.actions.draftKind(k);
    });
    const q = quoteShown(d.anchor.quote);
    return el("div", { class: `cm-card cm-draft cm-${d.kind}`, "data-thread": "draft" },
      el("label", { class: "cm-who" }, "Who sees it ", choice), hint,
      el("div", { class: "cm-quote" }, q || "At the cursor"),
      this.textBox("", "Write a comment", "Post", (text) => this.actions.start(choice.value === "comment" ? "comment" : "note", text), () => this.actions.cancel()));
  }

  private card(s: Shown, active: boolean): HTMLElement {
    const t = s.thread;
    const card = el("div", { class: `cm-card cm-${t.kind}${active ? " cm-active" : ""}${t.status === "resolved" ? " cm-done" : ""}`, "data-thread": t.id, tabIndex: active ? -1 : 0 });
    if (!active) card.setAttribute("aria-expanded", "false");
    const head = el("div", { class: "cm-head" }, el("span", { class: "cm-kind", title: HINT[t.kind] }, KIND_NAME[t.kind]));
    if (s.state === "changed" && s.pos !== null) head.append(" ", el("span", { class: "cm-changed" }, "text changed"));
    if (active) {
      const close = el("button", { type: "button", class: "cm-close", title: "Close reply", "aria-label": "Close reply" }, "×");
      close.addEventListener("click", () => this.actions.choose(null));
      head.append(close);
    }
    card.append(head);
    const q = quoteShown(t.anchor?.quote ?? "");
    const quote = el(s.pos !== null ? "button" : "div", { class: "cm-quote", ...(s.pos !== null ? { type: "button", title: "Select it in the text" } : {}) }, q || "At a point in the text");
    if (s.pos !== null) quote.addEventListener("click", () => this.actions.go(t.id));
    card.append(quote);
    for (const m of t.messages) card.append(el("div", { class: "cm-message" }, el("div", { class: "cm-by" }, `${m.name} · ${when(m.at)}`), el("div", { class: "cm-text" }, m.text)));
    if (active) {
      if (t.status === "open") card.append(this.textBox(t.id, "Reply", "Reply", (text) => this.actions.reply(t.id, text), () => this.actions.choose(null)));
      const acts = el("div", { class: "cm-actions" });
      const act = (label: string, title: string, run: () => void) => {
        const b = el("button", { type: "button", title }, label);
        b.addEventListener("click", run);
        acts.append(b);
      };
      if (t.status === "open") act("Resolve", "Mark it done; it folds away below", () => this.actions.resolve(t.id, true));
      else act("Reopen", "Open it again", () => this.actions.resolve(t.id, false));
      if (t.kind === "note") act("Share", "It will go out with the Word file with tracked changes", () => this.actions.share(t.id, true));
      else act("Make internal", "It will no longer be exported", () => this.actions.share(t.id, false));
      act("Delete", "Delete the thread and its replies", () => this.actions.remove(t.id));
      card.append(acts);
      const last = t.log[t.log.length - 1];
      if (last) {
        const word = LOG_WORDS[last.what] ?? last.what;
        card.append(el("div", { class: "cm-log" }, last.what === "imported" ? `${word}, ${when(last.at)}` : `${word} by ${last.name}, ${when(last.at)}`));
      }
    } else {
      card.addEventListener("click", (e) => {
        if ((e.target as HTMLElement).closest("button, textarea, select, input, .cm-quote")) return;
        this.actions.choose(t.id);
      });
      card.addEventListener("keydown", (e) => {
        if (e.target !== card || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        this.actions.choose(t.id);
      });
    }
    return card;
  }
}
