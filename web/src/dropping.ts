// The drop frame: while outside files are dragged over the window, the body carries the class "dropping"
// and the style sheet draws a frame inviting the drop. The shell says when files come over the window and
// when they leave or are dropped (its event "files_dragged"); it takes the drop itself.

/** Shows the drop frame while files are over the window, and takes it away when they leave or drop. */
export function filesDragged(over: boolean): void {
  document.body.classList.toggle("dropping", over === true);
}
