// Accelerators as this program shows and speaks them. The registry writes keys as "CmdOrCtrl+Alt+F"; the
// program runs on Linux, where Command is Ctrl and Option is Alt ("Ctrl+Alt+F").
import { caps, shown } from "./registry";

/** The keys of an accelerator as this platform shows them: "CmdOrCtrl+Alt+P" is "Ctrl+Alt+P". */
export function keysShown(accel: string): string {
  return shown(accel, true);
}

/** The key caps of an accelerator, one per key: ["Ctrl", "K"]. */
export function keyCaps(accel: string): string[] {
  return caps(accel, true);
}

const SPOKEN: { [k: string]: string } = {
  CmdOrCtrl: "Control", Ctrl: "Control", Cmd: "Meta", Comma: ",", Slash: "/", Backslash: "\\", Minus: "-", Equal: "=",
  BracketLeft: "[", BracketRight: "]", Up: "ArrowUp", Down: "ArrowDown", Left: "ArrowLeft", Right: "ArrowRight",
};

/**
 * The accelerator as assistive technology's key shortcuts write it: Command-or-Control is "Control" here
 * (the Super key, which the keyboard map takes as Command too, would be "Meta").
 */
export function ariaKeys(accel: string): string {
  return accel.split("+").map((k) => SPOKEN[k] ?? k).join("+");
}

/** The keys read out as words, "CmdOrCtrl" as "Control" and every "+" as a space: "Control Alt F". */
export function spokenKeys(accel: string): string {
  return accel.split("+").map((k) => (k === "CmdOrCtrl" || k === "Cmd" ? "Control" : k)).join(" ");
}
