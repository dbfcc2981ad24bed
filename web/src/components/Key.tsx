import type { ReactNode } from "react";

// A key name shown as a keyboard-key element.
export function Key({ children }: { children: ReactNode }) {
  return (
    <kbd style={{ border: "1px solid #555", borderRadius: 3, padding: "0 4px", fontFamily: "inherit", fontSize: "0.9em", background: "#222" }}>
      {children}
    </kbd>
  );
}
