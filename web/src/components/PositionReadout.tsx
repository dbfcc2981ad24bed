import { useState, useSyncExternalStore } from "react";
import { formatPosition, parsePosition, type PositionUnit } from "../lib/session/positionEntry";
import type { PlayheadClock } from "../lib/core/playheadClock";

interface PositionReadoutProps {
  playhead: PlayheadClock;
  duration: number;
  // The session's rate, at which every lane plays.
  rate: number;
  onSeek: (seconds: number) => void;
}

// The position and the duration, as time or as samples (a click switches),
// and a field where a typed time or sample number seeks.
export function PositionReadout({ playhead, duration, rate, onSeek }: PositionReadoutProps) {
  const position = useSyncExternalStore(playhead.subscribe, playhead.snapshot);
  const [unit, setUnit] = useState<PositionUnit>("time");
  const [typed, setTyped] = useState("");
  const [refused, setRefused] = useState(false);
  const other = unit === "time" ? "samples" : "time";
  return (
    <span style={{ marginLeft: "auto", display: "flex", gap: 8, alignItems: "center" }}>
      <input
        type="text"
        data-testid="position-seek"
        aria-label={unit === "time" ? "Go to a time" : "Go to a sample"}
        aria-invalid={refused}
        placeholder={unit === "time" ? "go to m:ss.mmm" : "go to sample"}
        value={typed}
        size={13}
        style={{ borderColor: refused ? "#ff5c5c" : undefined }}
        onChange={(event) => {
          setTyped(event.target.value);
          setRefused(false);
        }}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            setTyped("");
            event.currentTarget.blur();
            return;
          }
          if (event.key !== "Enter") return;
          event.preventDefault();
          const seconds = parsePosition(typed, unit, rate);
          if (seconds === null) {
            setRefused(true);
            return;
          }
          onSeek(Math.min(seconds, duration));
          setTyped("");
          // Enter hands the keyboard back to the shortcuts.
          event.currentTarget.blur();
        }}
      />
      <button
        type="button"
        data-testid="transport-position"
        data-unit={unit}
        title={`Show ${other === "samples" ? `samples at ${rate} Hz` : "time"}`}
        onClick={() => setUnit(other)}
        style={{ fontVariantNumeric: "tabular-nums", background: "none", border: "none", color: "inherit", font: "inherit", padding: 0, cursor: "pointer" }}
      >
        {formatPosition(position, unit, rate)} / {formatPosition(duration, unit, rate)}
      </button>
    </span>
  );
}
