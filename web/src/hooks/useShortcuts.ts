import { useEffect, useRef } from "react";
import { STEP_SECONDS } from "../lib/core/playhead";
import { liveCandidate } from "../lib/core/lanes";
import type { AbxChoice, AbxLane } from "../lib/session/abx";
import { FOCUSABLE, keyAction, typingIn, type DialogMode, type KeyActionName } from "../lib/session/keymap";
import { laneKeyAction, type LaneKeyActionName } from "../lib/session/laneKeys";
import { markRegion, type RegionEdge } from "../lib/session/regionKeys";
import type { EngineControls } from "./useEngineMirror";
import type { KeptNotes } from "./useKeptNotes";
import type { Transport } from "./useTransport";

export type ShortcutAction = KeyActionName | LaneKeyActionName;

// What the keys reach: the engine, the notes, the trials and the help.
export interface ShortcutContext {
  dialog: DialogMode;
  concluded: boolean;
  engine: Pick<EngineControls, "engineRef" | "mirror">;
  transport: Transport;
  notes: Pick<KeptNotes, "pin" | "undo" | "redo" | "composerRef">;
  trials: {
    abx: { open: boolean; running: boolean; play: (choice: AbxChoice) => void; answer: (lane: AbxLane) => void };
    difference: { shown: boolean };
  };
  toggleHelp: () => void;
}

// How Tab from the page itself goes on: to the composer, unless the last
// Tab walked the focus off the end of the page (where a browser without
// its own controls to visit leaves it on the page) or the notes are closed;
// then it re-enters the page at its first control (its last with Shift).
interface PageTab {
  walkedOff: boolean;
  backward: boolean;
}

function enterPage(backward: boolean): void {
  const controls = Array.from(document.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => element.getClientRects().length > 0 && !element.closest('[aria-hidden="true"]'),
  );
  const target = backward ? controls[controls.length - 1] : controls[0];
  target?.focus();
}

// Every action a key can name, and what it does.
function shortcutTable(
  { concluded, engine, transport, notes, trials, toggleHelp }: ShortcutContext,
  tab: PageTab,
): Record<ShortcutAction, () => void> {
  const { engineRef, mirror } = engine;
  const mark = (edge: RegionEdge) => {
    const current = engineRef.current;
    if (!current) return;
    const region = markRegion(edge, current.position(), current.getRegion(), current.duration());
    if (region) transport.setRegion(region.start, region.end);
  };
  return {
    playA: () => trials.abx.play("A"),
    playB: () => trials.abx.play("B"),
    playX: () => trials.abx.play("X"),
    answerA: () => trials.abx.answer("A"),
    answerB: () => trials.abx.answer("B"),
    selectDifference: () => transport.switchTo("Δ"),
    ignore: () => {},
    undo: () => {
      if (!concluded) notes.undo();
    },
    redo: () => {
      if (!concluded) notes.redo();
    },
    togglePlay: transport.togglePlay,
    toggleSwitch: transport.toggleSwitch,
    stepBack: () => transport.step(-STEP_SECONDS),
    stepForward: () => transport.step(STEP_SECONDS),
    rewind: transport.rewind,
    toggleLoop: transport.toggleLoop,
    clearRegion: transport.clearRegion,
    markRegionStart: () => mark("start"),
    markRegionEnd: () => mark("end"),
    // Before the engine exists only Enter does anything: it pins at 0 on A.
    pinLive: () => notes.pin(liveCandidate(engineRef.current ? engineRef.current.live() : mirror.live), ""),
    pinBoth: () => notes.pin("both", ""),
    focusComposer: () => {
      const composer = notes.composerRef.current;
      if (tab.walkedOff || concluded || !composer) enterPage(tab.backward);
      else composer.focus();
    },
    toggleHelp,
  };
}

// One window listener for the whole page life, installed before loading
// finishes; it reads the latest state through a ref. The trial and
// difference keys come first, outside dialogs and text fields; after the
// conclusion the trials are over, and listening goes on.
export function useShortcuts(context: ShortcutContext): void {
  const handler = useRef<(event: KeyboardEvent) => void>(() => {});
  // Set by a Tab from a control, cleared when the focus lands anywhere or
  // the pointer is pressed: still set, it means the Tab took the focus off
  // the page's last control.
  const walkedOff = useRef(false);
  handler.current = (event: KeyboardEvent) => {
    const { dialog, concluded, trials } = context;
    const table = shortcutTable(context, { walkedOff: walkedOff.current, backward: event.shiftKey });
    if (event.key === "Tab") walkedOff.current = false;
    if (dialog === "none" && !typingIn(event)) {
      const laneKey = laneKeyAction(event, {
        abxPanelOpen: trials.abx.open && !concluded,
        abxRunning: trials.abx.running,
        differenceAvailable: trials.difference.shown,
      });
      if (laneKey) {
        table[laneKey]();
        return;
      }
    }
    const decision = keyAction(event, dialog);
    if (!decision) {
      if (event.key === "Tab" && dialog === "none" && !event.defaultPrevented) walkedOff.current = true;
      return;
    }
    if (decision.preventDefault) event.preventDefault();
    table[decision.action]();
  };
  useEffect(() => {
    const listener = (event: KeyboardEvent) => handler.current(event);
    const landed = () => {
      walkedOff.current = false;
    };
    window.addEventListener("keydown", listener);
    document.addEventListener("focusin", landed);
    document.addEventListener("mousedown", landed);
    return () => {
      window.removeEventListener("keydown", listener);
      document.removeEventListener("focusin", landed);
      document.removeEventListener("mousedown", landed);
    };
  }, []);
}
