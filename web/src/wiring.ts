// The defined-term and peek wiring of the page: Rename Defined Term… on the runner, and the peek cards made
// on the editor with their actions (going to a range, a term's uses, and the other documents of a deal,
// read through `deal_peek` and kept for a minute).
import type { EditorView } from "prosemirror-view";
import * as bridge from "./bridge";
import { page, parts, runner, useParts } from "./start";
import { panels, relevantSoon } from "./pageparts";
import { chooseTermNamed, showTermUses } from "./views";
import { installRename } from "./rename";
import { dealReader, nearSelection, Peek, type PeekHooks } from "./peek";
import { scrollToMiddle } from "./services/term";

/** Selects a range (an empty one: the cursor at the nearest valid place), focuses the editor and brings it to the middle. */
function goTo(view: EditorView, from: number, to: number): void {
  const sel = nearSelection(view.state, from, to);
  view.dispatch(view.state.tr.setSelection(sel).setMeta("addToHistory", false));
  view.focus();
  scrollToMiddle(view, sel.from);
}

let peek: Peek | null = null;

/**
 * What follows every change of side by side (the version beside the draft, built with its command): the
 * body's class, the pressed state of the side_by_side buttons, the panels (the page view steps aside) and
 * the relevance of commands; turned off, the editor takes the focus.
 */
export function besideChanged(on: boolean): void {
  document.body.classList.toggle("side-by-side", on);
  for (const b of document.querySelectorAll<HTMLElement>('[data-cmd="side_by_side"]')) {
    if (b.classList.contains("toggle") || b.hasAttribute("aria-pressed")) b.setAttribute("aria-pressed", String(on));
  }
  panels?.applyPanels();
  relevantSoon();
  if (!on) page.editor?.focus();
}

/** The peek cards of the page's editor, once it exists. */
export const peekCards = () => peek;

/** Installs Rename Defined Term… and the peek cards. */
export function installTermWiring(): void {
  installRename(runner, {
    get editor() {
      return page.editor;
    },
    viewRefresh: { now: () => page.viewRefresh.now() },
    chooseTerm: (text) => chooseTermNamed(text),
  });
  const deal = dealReader((id) => bridge.dealPeek(id));
  window.addEventListener("focus", () => deal.drop());
  const previous = { ...parts };
  useParts({
    follow(ctx) {
      previous.follow(ctx);
      const view = ctx.editor;
      if (!view || peek) return;
      const hooks: PeekHooks = {
        goTo: (from, to) => goTo(view, from, to),
        showUses: (term) => showTermUses(term),
      };
      // Other documents of a deal are files of the app.
      if (bridge.caps().core && bridge.caps().files) {
        hooks.elsewhere = (id) => deal.read(id);
        hooks.openElsewhere = (id, block) => {
          try {
            sessionStorage.setItem("ov-deal-go", JSON.stringify({ clause: block }));
          } catch {
            // Without storage the document opens at its start.
          }
          void page.openInDeal(id);
        };
      }
      peek = new Peek(view, hooks);
      peek.open();
    },
  });
}
