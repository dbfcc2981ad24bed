import { useEffect, useRef } from "react";
import type { ReactNode } from "react";
import { FOCUSABLE } from "../lib/session/keymap";

interface DialogFrameProps {
  label: string;
  testId: string;
  maxWidth: number;
  onClose: () => void;
  children: ReactNode;
}


// A modal dialog: a fixed overlay over the whole window with its box centred.
// Only a click that lands on the overlay itself closes it; clicks inside the
// box bubble up with a different target and are left alone. No key closes a
// dialog. Focus moves into the box when it opens, and Tab and Shift+Tab cycle
// within it.
export function DialogFrame({ label, testId, maxWidth, onClose, children }: DialogFrameProps) {
  const boxRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    // Focus returns to the opener only when the keyboard had put it there; a
    // clicked opener would otherwise keep Space and Enter from the shortcuts.
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const keyboardOpener = opener !== null && opener !== document.body && opener.matches(":focus-visible");
    boxRef.current?.focus();
    return () => {
      if (keyboardOpener && opener.isConnected) opener.focus();
      else if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    };
  }, []);

  // Listened for on the document, so Tab is kept inside even when the focus
  // has fallen back to the page's body.
  useEffect(() => {
    const trapTab = (event: KeyboardEvent) => {
      if (event.key !== "Tab") return;
      const box = boxRef.current;
      if (!box) return;
      event.preventDefault();
      const items = Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE));
      if (items.length === 0) {
        box.focus();
        return;
      }
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = at === -1 ? (event.shiftKey ? items.length - 1 : 0) : (at + (event.shiftKey ? -1 : 1) + items.length) % items.length;
      items[next].focus();
    };
    document.addEventListener("keydown", trapTab, true);
    return () => document.removeEventListener("keydown", trapTab, true);
  }, []);

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label={label}
      data-testid={testId}
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
      style={{
        position: "fixed",
        inset: 0,
        background: "rgba(0,0,0,0.8)",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        zIndex: 10,
      }}
    >
      <div
        ref={boxRef}
        tabIndex={-1}
        style={{
          background: "#161616",
          padding: 24,
          maxWidth,
          width: "90%",
          maxHeight: "90vh",
          overflowY: "auto",
          borderRadius: 6,
          boxSizing: "border-box",
          outline: "none",
        }}
      >
        {children}
      </div>
    </div>
  );
}
