// The workbench's keyboard map, as a table plus the modifier, focus, dialog
// and auto-repeat rules.
//   KEY_MAP                   key value -> {action, preventDefault, repeats}
//   keyAction(event, dialog)  -> {action, preventDefault} or null when the key is left to the browser
//   dialog: "none", "help" (only the help key works) or "modal" (no shortcut works)
// `event` is anything shaped like a KeyboardEvent. Typing means its target
// takes text: a TEXTAREA, an editable element, or an INPUT other than a
// checkbox, radio or button; a checkbox is not typing, so Space on it plays
// instead of ticking it. Enter and Space on a focused button press the
// button (or an element with the role of one). An auto-repeated key-down does nothing unless its action repeats
// (the steps); "ignore" still prevents the default, so a held Space does not
// scroll the page. "pinLive" becomes "pinBoth" with Shift held.
// Tab from the page itself (no control focused) goes to the note composer;
// from any control it is left to the browser, so the focus walks through
// every control in order and none of them is a dead end.

export type KeyActionName =
  | "togglePlay"
  | "toggleSwitch"
  | "stepBack"
  | "stepForward"
  | "rewind"
  | "toggleLoop"
  | "clearRegion"
  | "markRegionStart"
  | "markRegionEnd"
  | "pinLive"
  | "pinBoth"
  | "focusComposer"
  | "toggleHelp"
  | "undo"
  | "redo"
  | "ignore";

export interface KeyDecision {
  action: KeyActionName;
  preventDefault: boolean;
}

export interface KeyEventLike {
  key: string;
  repeat?: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  target?: unknown;
}

export interface KeyMapEntry extends KeyDecision {
  repeats: boolean;
}

export type DialogMode = "none" | "help" | "modal";

const entry = (action: KeyActionName, preventDefault: boolean, repeats = false): KeyMapEntry => ({
  action,
  preventDefault,
  repeats,
});

export const KEY_MAP: Readonly<Record<string, KeyMapEntry>> = {
  " ": entry("togglePlay", true),
  x: entry("toggleSwitch", false),
  X: entry("toggleSwitch", false),
  ArrowLeft: entry("stepBack", true, true),
  "-": entry("stepBack", true, true),
  ArrowRight: entry("stepForward", true, true),
  "=": entry("stepForward", true, true),
  Home: entry("rewind", true),
  "0": entry("rewind", true),
  r: entry("toggleLoop", false),
  R: entry("toggleLoop", false),
  u: entry("clearRegion", false),
  U: entry("clearRegion", false),
  "[": entry("markRegionStart", false),
  "]": entry("markRegionEnd", false),
  Enter: entry("pinLive", true),
  Tab: entry("focusComposer", true),
  "?": entry("toggleHelp", true),
};

// What Tab can reach on the page: the dialogs cycle through these, and Tab
// from the page re-enters at the first or last of them.
export const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

const NOT_TEXT_INPUTS = new Set(["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image"]);

interface TargetLike {
  tagName?: unknown;
  type?: unknown;
  isContentEditable?: unknown;
  getAttribute?: unknown;
}

function targetOf(event: KeyEventLike): TargetLike | null {
  return typeof event.target === "object" && event.target !== null ? (event.target as TargetLike) : null;
}

// Whether the key goes into a text field rather than to the shortcuts.
export function typingIn(event: KeyEventLike): boolean {
  return isTyping(targetOf(event));
}

function isTyping(target: TargetLike | null): boolean {
  if (target === null) return false;
  if (target.isContentEditable === true || target.tagName === "TEXTAREA") return true;
  if (target.tagName !== "INPUT") return false;
  return !(typeof target.type === "string" && NOT_TEXT_INPUTS.has(target.type.toLowerCase()));
}

// The body (or nothing) holds the focus: no control has it.
function isPage(target: TargetLike | null): boolean {
  return target === null || target.tagName === "BODY" || target.tagName === "HTML";
}

function isButton(target: TargetLike | null): boolean {
  if (target === null) return false;
  if (target.tagName === "BUTTON") return true;
  if (typeof target.getAttribute === "function" && target.getAttribute("role") === "button") return true;
  return target.tagName === "INPUT" && typeof target.type === "string" && ["button", "submit", "reset"].includes(target.type);
}

export function keyAction(event: KeyEventLike, dialog: DialogMode = "none"): KeyDecision | null {
  if (dialog === "modal") return null;
  const target = targetOf(event);
  const typing = isTyping(target);
  if (event.ctrlKey || event.metaKey) {
    if (dialog !== "none" || typing || (event.key !== "z" && event.key !== "Z")) return null;
    return { action: event.shiftKey ? "redo" : "undo", preventDefault: true };
  }
  if (event.altKey || typing) return null;
  if ((event.key === "Enter" || event.key === " ") && isButton(target)) return null;
  if (event.key === "Tab" && !isPage(target)) return null;
  if (!Object.prototype.hasOwnProperty.call(KEY_MAP, event.key)) return null;
  const found = KEY_MAP[event.key];
  if (dialog === "help" && found.action !== "toggleHelp") return null;
  if (event.repeat && !found.repeats) return { action: "ignore", preventDefault: found.preventDefault };
  if (found.action === "pinLive" && event.shiftKey) return { action: "pinBoth", preventDefault: true };
  return { action: found.action, preventDefault: found.preventDefault };
}
