import { useState } from "react";
import type { DialogMode } from "../lib/session/keymap";

export interface Dialogs {
  helpOpen: boolean;
  verdictOpen: boolean;
  toggleHelp: () => void;
  closeHelp: () => void;
  openVerdict: () => void;
  closeVerdict: () => void;
  // What the shortcuts may do: nothing in the verdict dialog, only the help key in the help.
  mode: DialogMode;
}

// The verdict dialog and the help dialog, each open or closed.
export function useDialogs(): Dialogs {
  const [helpOpen, setHelpOpen] = useState(false);
  const [verdictOpen, setVerdictOpen] = useState(false);
  return {
    helpOpen,
    verdictOpen,
    toggleHelp: () => setHelpOpen((open) => !open),
    closeHelp: () => setHelpOpen(false),
    openVerdict: () => setVerdictOpen(true),
    closeVerdict: () => setVerdictOpen(false),
    mode: verdictOpen ? "modal" : helpOpen ? "help" : "none",
  };
}
