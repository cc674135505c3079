// Accelerators as this platform shows them. The registry writes them as "CmdOrCtrl+Alt+F"; on Linux
// Command is Ctrl and Option is Alt, and key names such as "Comma" are shown as the character.

const NAMES: { [k: string]: string } = {
  Comma: ",", Period: ".", Slash: "/", Backslash: "\\", Plus: "+", Minus: "-", Equal: "=",
  BracketLeft: "[", BracketRight: "]", Semicolon: ";", Quote: "'", Backquote: "`",
};

function parts(accel: string): string[] {
  // "CmdOrCtrl++" names the plus key: the last part may be empty after the split.
  const p = accel.split("+");
  if (p.length > 1 && p[p.length - 1] === "" && p[p.length - 2] === "") p.splice(p.length - 2, 2, "+");
  return p.filter((x) => x !== "");
}

/** The keys of an accelerator as this platform shows them: "CmdOrCtrl+Alt+P" is "Ctrl+Alt+P". */
export function keysShown(accel: string): string {
  return parts(accel).map((k) => {
    if (k === "CmdOrCtrl" || k === "CommandOrControl" || k === "Cmd" || k === "Command" || k === "Ctrl" || k === "Control") return "Ctrl";
    if (k === "Option" || k === "Alt") return "Alt";
    return NAMES[k] ?? (k.length === 1 ? k.toUpperCase() : k);
  }).join("+");
}

/** The key caps of an accelerator, one per key: ["Ctrl", "K"]. */
export function keyCaps(accel: string): string[] {
  return keysShown(accel) === "" ? [] : keysShown(accel).split(/\+(?!$)/);
}

/**
 * The accelerator as assistive technology's key shortcuts write it: Command-or-Control is "Control" here
 * (the Super key, which the keyboard map takes as Command too, would be "Meta").
 */
export function ariaKeys(accel: string): string {
  return parts(accel).map((k) => {
    if (k === "CmdOrCtrl" || k === "CommandOrControl" || k === "Ctrl" || k === "Control") return "Control";
    if (k === "Cmd" || k === "Command") return "Meta";
    if (k === "Option") return "Alt";
    return NAMES[k] ?? k;
  }).join("+");
}
