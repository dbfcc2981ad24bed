// The workbench's keyboard map, as a table plus the modifier and typing rules.
//   KEY_MAP                   key value -> {action, preventDefault}
//   keyAction(event)          -> {action, preventDefault} or null when the key is ignored
// `event` is anything shaped like a KeyboardEvent; typing means its target is
// an INPUT or TEXTAREA element. "pinLive" becomes "pinBoth" with Shift held.

export type KeyActionName =
  | "togglePlay"
  | "toggleSwitch"
  | "stepBack"
  | "stepForward"
  | "rewind"
  | "toggleLoop"
  | "clearRegion"
  | "pinLive"
  | "pinBoth"
  | "focusComposer"
  | "toggleHelp"
  | "undo"
  | "redo";

export interface KeyDecision {
  action: KeyActionName;
  preventDefault: boolean;
}

export interface KeyEventLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  target?: unknown;
}

export const KEY_MAP: Readonly<Record<string, KeyDecision>> = {
  " ": { action: "togglePlay", preventDefault: true },
  x: { action: "toggleSwitch", preventDefault: false },
  X: { action: "toggleSwitch", preventDefault: false },
  ArrowLeft: { action: "stepBack", preventDefault: true },
  "-": { action: "stepBack", preventDefault: true },
  ArrowRight: { action: "stepForward", preventDefault: true },
  "=": { action: "stepForward", preventDefault: true },
  Home: { action: "rewind", preventDefault: true },
  "0": { action: "rewind", preventDefault: true },
  r: { action: "toggleLoop", preventDefault: false },
  R: { action: "toggleLoop", preventDefault: false },
  u: { action: "clearRegion", preventDefault: false },
  U: { action: "clearRegion", preventDefault: false },
  Enter: { action: "pinLive", preventDefault: true },
  Tab: { action: "focusComposer", preventDefault: true },
  "?": { action: "toggleHelp", preventDefault: true },
};

function isTyping(target: unknown): boolean {
  if (typeof target !== "object" || target === null) return false;
  const tag = (target as { tagName?: unknown }).tagName;
  return tag === "INPUT" || tag === "TEXTAREA";
}

export function keyAction(event: KeyEventLike): KeyDecision | null {
  const typing = isTyping(event.target);
  if (event.ctrlKey || event.metaKey) {
    if (typing || (event.key !== "z" && event.key !== "Z")) return null;
    return { action: event.shiftKey ? "redo" : "undo", preventDefault: true };
  }
  if (event.altKey || typing) return null;
  if (!Object.prototype.hasOwnProperty.call(KEY_MAP, event.key)) return null;
  const decision = KEY_MAP[event.key];
  if (decision.action === "pinLive" && event.shiftKey) return { action: "pinBoth", preventDefault: true };
  return decision;
}
