import { frequencyTicks, spacedTicks, axisFraction, type FrequencyScale } from "../lib/dsp/spectrogram";
import { legendGradient, LEGEND_TICKS } from "../lib/views/colourMap";

const label = {
  position: "absolute",
  fontSize: 10,
  lineHeight: "12px",
  padding: "0 3px",
  color: "#ddd",
  background: "rgba(0,0,0,0.55)",
  fontVariantNumeric: "tabular-nums",
  pointerEvents: "none",
  whiteSpace: "nowrap",
} as const;

const minus = (db: number) => (db < 0 ? `\u2212${-db}` : `${db}`);

// Laid over a spectral display: the frequency of its rows at the left edge
// and the colour scale's legend at the top right.
export function FrequencyAxis({ rate, scale, height }: { rate: number; scale: FrequencyScale; height: number }) {
  const ticks = spacedTicks(frequencyTicks(rate, scale), rate, scale, height, 13);
  const gradient = legendGradient();
  return (
    <div style={{ position: "absolute", inset: 0, pointerEvents: "none" }}>
      <div data-testid="frequency-axis" data-scale={scale}>
        {ticks.map((tick) => (
          <span
            key={tick.hz}
            data-testid="frequency-tick"
            data-hz={tick.hz}
            style={{ ...label, left: 0, bottom: `${axisFraction(tick.hz, rate, scale) * 100}%`, transform: "translateY(50%)", borderLeft: "4px solid #ddd" }}
          >
            {tick.label}
          </span>
        ))}
      </div>
      <div data-testid="spectral-legend" title={`Colour scale: ${minus(LEGEND_TICKS[0])} dBFS (the floor) to ${minus(LEGEND_TICKS[LEGEND_TICKS.length - 1])} dBFS`} style={{ ...label, right: 4, top: 2, padding: "1px 4px", display: "flex", alignItems: "center", gap: 4 }}>
        <span>{minus(LEGEND_TICKS[0])}</span>
        <span style={{ display: "inline-block", width: 72, height: 8, background: gradient }} />
        <span>{minus(LEGEND_TICKS[LEGEND_TICKS.length - 1])} dBFS</span>
      </div>
    </div>
  );
}

// Picks the spectral view's frequency axis.
export function FrequencyScaleToggle({ scale, onScale }: { scale: FrequencyScale; onScale: (scale: FrequencyScale) => void }) {
  return (
    <div role="group" aria-label="Frequency axis" data-testid="frequency-scale" style={{ display: "flex", gap: 4 }}>
      {(["log", "linear"] as const).map((choice) => (
        <button
          key={choice}
          type="button"
          data-testid={`frequency-${choice}`}
          aria-pressed={scale === choice}
          title={choice === "log" ? "Logarithmic frequency axis" : "Linear frequency axis"}
          onClick={() => onScale(choice)}
          style={{ fontWeight: scale === choice ? "bold" : "normal", textDecoration: scale === choice ? "underline" : "none" }}
        >
          {choice === "log" ? "Log Hz" : "Linear Hz"}
        </button>
      ))}
    </div>
  );
}
