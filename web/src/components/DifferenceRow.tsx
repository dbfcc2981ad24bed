import { useMemo } from "react";
import { laneColour } from "../lib/core/lanes";
import { DB_FLOOR, differenceLevel, formatDbfs, type LevelBlocks } from "../lib/dsp/differenceLevel";
import { PYRAMID_BLOCK } from "../lib/dsp/pyramid";
import { LaneDisplay } from "./LaneDisplay";
import { AxisRow, LANE_DISPLAY_PX, LANE_ROW_GAP_PX, LiveMarker, liveBorder, type DisplayWiring } from "./Lanes";
import type { LanePicture } from "../lib/views/lanePicture";

interface DifferenceRowProps {
  picture: LanePicture;
  depth: string;
  // Per-block energies of the difference, for its own level in dBFS.
  levelBlocks?: LevelBlocks | null;
  live: boolean;
  wiring: DisplayWiring;
  onActivate: () => void;
}

// The difference lane Δ: A minus B as heard, its own picture on the common
// axis, and beneath it its level against A over the visible window, its own
// level and the picture's dB scale: a line of their own, since laid over the
// picture they covered it, and each other on a narrow screen.
export function DifferenceRow({ picture, depth, levelBlocks, live, wiring, onActivate }: DifferenceRowProps) {
  const { start, end } = wiring.window;
  const rate = picture.sampleRate;
  const filled = levelBlocks?.filled ?? 0;
  const level = useMemo(
    () => (levelBlocks ? formatDbfs(differenceLevel(levelBlocks, Math.floor((start * rate) / PYRAMID_BLOCK), Math.ceil((end * rate) / PYRAMID_BLOCK))) : ""),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the blocks fill in place; `filled` marks each growth
    [levelBlocks, filled, start, end, rate],
  );
  return (
    <div data-testid="lane-diff" data-live={live ? "true" : "false"} style={{ marginTop: LANE_ROW_GAP_PX, borderLeft: liveBorder(live) }}>
      <AxisRow
        onLabelClick={onActivate}
        title="A minus B (d)"
        label={
          <span>
            <LiveMarker label="Δ" live={live} />
            <b>Δ</b> A − B
          </span>
        }
      >
        <LaneDisplay
          testId="waveform-diff"
          {...wiring}
          picture={picture}
          colour={laneColour("Δ")}
          height={LANE_DISPLAY_PX}
          onActivate={onActivate}
        />
        <div style={readoutLine}>
          <span data-testid="diff-depth">{depth}</span>
          {level !== "" && <span data-testid="diff-level">{level}</span>}
          <span data-testid="diff-legend" style={{ color: "#bbb" }}>
            dB scale: edges 0 dBFS, centre line {DB_FLOOR_TEXT} dBFS
          </span>
        </div>
      </AxisRow>
    </div>
  );
}

const readout = {
  position: "absolute",
  top: 2,
  right: 4,
  fontSize: 12,
  padding: "0 4px",
  background: "rgba(0,0,0,0.6)",
  pointerEvents: "none",
  fontVariantNumeric: "tabular-nums",
} as const;

const readoutLine = {
  display: "flex",
  flexWrap: "wrap",
  gap: "0 12px",
  fontSize: 11,
  lineHeight: "13px",
  padding: "0 4px",
  color: "#ccc",
  fontVariantNumeric: "tabular-nums",
} as const;

const DB_FLOOR_TEXT = `\u2212${-DB_FLOOR}`;

// The dB scale of the difference picture, laid along the stage's right edge
// when Δ is live: the edges are 0 dBFS, the centre line the floor.
const LEGEND_MARKS = [0, DB_FLOOR / 2, DB_FLOOR, DB_FLOOR / 2, 0];

export function DecibelLegend({ testId }: { testId: string }) {
  return (
    <div
      data-testid={testId}
      aria-label={`dB scale: edges 0 dBFS, centre line ${DB_FLOOR_TEXT} dBFS`}
      style={{ position: "absolute", top: 0, bottom: 0, right: 0, pointerEvents: "none", fontSize: 10, color: "#ddd" }}
    >
      {LEGEND_MARKS.map((db, i) => (
        <span
          key={i}
          style={{
            ...readout,
            top: `${i * 25}%`,
            right: 2,
            fontSize: 10,
            lineHeight: "12px",
            transform: `translateY(${i === 0 ? 0 : i === LEGEND_MARKS.length - 1 ? -100 : -50}%)`,
            whiteSpace: "nowrap",
          }}
        >
          {db === 0 ? "0" : `\u2212${-db}`}
          {i === 0 || i === 2 ? " dBFS" : ""}
        </span>
      ))}
    </div>
  );
}
