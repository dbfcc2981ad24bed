import type { ReactNode } from "react";

// A key name shown as a keyboard-key element. Its box is dark enough that
// the grey of the text around it (#888) still reads at 4.5:1.
export function Key({ children }: { children: ReactNode }) {
  return (
    <kbd style={{ border: "1px solid #555", borderRadius: 3, padding: "0 4px", fontFamily: "inherit", fontSize: "0.9em", background: "#1a1a1a" }}>
      {children}
    </kbd>
  );
}
