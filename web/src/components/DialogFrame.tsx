import type { ReactNode } from "react";

interface DialogFrameProps {
  label: string;
  testId: string;
  maxWidth: number;
  onClose: () => void;
  children: ReactNode;
}

// A fixed overlay over the whole window with its box centred. Only a click
// that lands on the overlay itself closes it; clicks inside the box bubble
// up with a different target and are left alone. No key closes a dialog.
export function DialogFrame({ label, testId, maxWidth, onClose, children }: DialogFrameProps) {
  return (
    <div
      role="dialog"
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
        style={{
          background: "#161616",
          padding: 24,
          maxWidth,
          width: "90%",
          maxHeight: "90vh",
          overflowY: "auto",
          borderRadius: 6,
          boxSizing: "border-box",
        }}
      >
        {children}
      </div>
    </div>
  );
}
