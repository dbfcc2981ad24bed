import { laneColour } from "../lib/lanes";
import { LaneDisplay } from "./LaneDisplay";
import { AxisRow, LiveMarker, liveBorder, type DisplayWiring } from "./Lanes";
import type { LanePicture } from "./drawView";

interface DifferenceRowProps {
  picture: LanePicture;
  depth: string;
  live: boolean;
  wiring: DisplayWiring;
  onActivate: () => void;
}

// The difference lane Δ: A minus B as heard, its own picture on the common
// axis, and its level against A over the visible window.
export function DifferenceRow({ picture, depth, live, wiring, onActivate }: DifferenceRowProps) {
  return (
    <div data-testid="lane-diff" data-live={live ? "true" : "false"} style={{ marginTop: 6, borderLeft: liveBorder(live) }}>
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
        <div style={{ position: "relative" }}>
          <LaneDisplay
            testId="waveform-diff"
            {...wiring}
            picture={picture}
            colour={laneColour("Δ")}
            height={48}
            onActivate={onActivate}
          />
          <span
            data-testid="diff-depth"
            style={{
              position: "absolute",
              top: 2,
              right: 4,
              fontSize: 12,
              padding: "0 4px",
              background: "rgba(0,0,0,0.6)",
              pointerEvents: "none",
              fontVariantNumeric: "tabular-nums",
            }}
          >
            {depth}
          </span>
        </div>
      </AxisRow>
    </div>
  );
}
