import { useEffect, useRef, useState } from "react";
import type { Playback } from "../audio/engineSetup";
import { toDb, type MeterReading } from "../lib/meters";
import { rateText } from "../lib/pcmFormat";

const MINUS = "\u2212";

function decibels(linear: number): string {
  const db = toDb(linear);
  if (db === -Infinity) return `${MINUS}\u221e`;
  const shown = db.toFixed(1);
  return shown.startsWith("-") ? `${MINUS}${shown.slice(1)}` : shown;
}

function lufs(value: number | null): string {
  if (value === null || value === -Infinity) return "—";
  return value < 0 ? `${MINUS}${(-value).toFixed(1)}` : value.toFixed(1);
}

const cell = { fontVariantNumeric: "tabular-nums", whiteSpace: "nowrap" } as const;

// The output as heard, metered in the audio thread: peaks over the last
// tenth of a second, a clip light that stays lit until clicked, momentary
// and short-term loudness after the loudness gain, and the rates in use.
export function Meters({ playback }: { playback: Playback }) {
  const [reading, setReading] = useState<MeterReading | null>(null);
  const asked = useRef(0);
  useEffect(() => {
    playback.onMeters = setReading;
    return () => {
      playback.onMeters = null;
    };
  }, [playback]);
  // Until the audio thread has handled the last clear, its clip is stale.
  const clipped = reading !== null && reading.clipped && reading.cleared >= asked.current;
  return (
    <div data-testid="meters" role="group" aria-label="Meters" style={{ display: "flex", gap: "4px 14px", flexWrap: "wrap", alignItems: "center", fontSize: 12, color: "#bbb" }}>
      <span data-testid="meter-peak" style={cell}>Peak {reading ? decibels(reading.samplePeak) : "—"} dBFS</span>
      <span data-testid="meter-true-peak" style={cell}>True peak {reading ? decibels(reading.truePeak) : "—"} dBTP</span>
      <button
        type="button"
        data-testid="meter-clip"
        data-clipped={clipped ? "true" : "false"}
        title={clipped ? "A sample reached full scale; click to clear" : "Lights when a sample reaches full scale"}
        onClick={() => {
          asked.current = playback.clearClip();
          setReading((current) => (current ? { ...current, clipped: false } : current));
        }}
        style={{ fontSize: 11, padding: "0 6px", background: clipped ? "#d22" : "#222", color: clipped ? "#fff" : "#777", border: "1px solid #444" }}
      >
        CLIP
      </button>
      <span data-testid="meter-momentary" style={cell}>M {lufs(reading?.momentary ?? null)} LUFS</span>
      <span data-testid="meter-short-term" style={cell}>S {lufs(reading?.shortTerm ?? null)} LUFS</span>
      <span data-testid="meter-output" style={cell}>
        Output {rateText(playback.context.sampleRate)}, device {playback.deviceRate > 0 ? rateText(playback.deviceRate) : "unknown"}
      </span>
    </div>
  );
}
