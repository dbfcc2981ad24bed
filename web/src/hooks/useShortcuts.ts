import { useEffect, useRef } from "react";
import { STEP_SECONDS } from "../lib/core/playhead";
import { liveCandidate } from "../lib/core/lanes";
import type { AbxChoice, AbxLane } from "../lib/session/abx";
import { keyAction, typingIn, type DialogMode, type KeyActionName } from "../lib/session/keymap";
import { laneKeyAction, type LaneKeyActionName } from "../lib/session/laneKeys";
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

// Every action a key can name, and what it does.
function shortcutTable({ concluded, engine, transport, notes, trials, toggleHelp }: ShortcutContext): Record<ShortcutAction, () => void> {
  const { engineRef, mirror } = engine;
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
    // Before the engine exists only Enter does anything: it pins at 0 on A.
    pinLive: () => notes.pin(liveCandidate(engineRef.current ? engineRef.current.live() : mirror.live), ""),
    pinBoth: () => notes.pin("both", ""),
    focusComposer: () => {
      if (!concluded) notes.composerRef.current?.focus();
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
  handler.current = (event: KeyboardEvent) => {
    const { dialog, concluded, trials } = context;
    const table = shortcutTable(context);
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
    if (!decision) return;
    if (decision.preventDefault) event.preventDefault();
    table[decision.action]();
  };
  useEffect(() => {
    const listener = (event: KeyboardEvent) => handler.current(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);
}
