// Keeps hold of the page's editor view for the WebKitGTK benchmark's caret check: the view is caught at
// its first state update. Imported before anything that makes a view.
import { EditorView } from "prosemirror-view";
import type { EditorState } from "prosemirror-state";

let caught: EditorView | null = null;

const updateState = EditorView.prototype.updateState;
EditorView.prototype.updateState = function (this: EditorView, state: EditorState) {
  caught = this;
  updateState.call(this, state);
};

/** The editor view, once it has had a state update. */
export function editorView(): EditorView {
  if (!caught) throw new Error("the editor view has not been updated yet");
  return caught;
}
