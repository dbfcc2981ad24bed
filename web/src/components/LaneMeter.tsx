import { useState, useSyncExternalStore, type CSSProperties } from "react";
import type { Playback } from "../audio/engineSetup";
import type { MeterSnapshot } from "../lib/engine/laneMeters";
import type { LaneLabel } from "../lib/core/lanes";
import type { MeterReading } from "../lib/dsp/meters";
import { decibelText, lufsText } from "../lib/views/meterText";
import { integratedFigure, type ProgramFigures } from "../lib/dsp/integratedLoudness";

export function useMeterSnapshot(playback: Playback): MeterSnapshot {
  return useSyncExternalStore(playback.meters.subscribe, playback.meters.current);
}

export const meterCell: CSSProperties = { fontVariantNumeric: "tabular-nums", whiteSpace: "nowrap" };

interface ClipLightProps {
  reading: MeterReading | null | undefined;
  testId: string;
  onClear: () => number;
  // Whose samples are judged, in the title: "a sample" or "a sample of the file".
  sample?: string;
}

// The clip light of one meter: lit once a sample has reached full scale,
// until it is clicked. A reading posted before the audio thread handled
// the click may still say clipped, so those are not believed.
export function ClipLight({ reading, testId, onClear, sample = "a sample" }: ClipLightProps) {
  const [asked, setAsked] = useState(0);
  const clipped = !!reading && reading.clipped && reading.cleared >= asked;
  const opening = sample.charAt(0).toUpperCase() + sample.slice(1);
  return (
    <button
      type="button"
      data-testid={testId}
      data-clipped={clipped ? "true" : "false"}
      title={clipped ? `${opening} reached full scale; click to clear` : `Lights when ${sample} reaches full scale`}
      onClick={() => setAsked(onClear())}
      style={{ fontSize: 10, lineHeight: "12px", padding: "0 4px", background: clipped ? "#d22" : "#222", color: clipped ? "#fff" : "#999", border: "1px solid #444", pointerEvents: "auto" }}
    >
      CLIP
    </button>
  );
}

interface LaneMeterProps {
  playback: Playback;
  label: LaneLabel;
  // The program's integrated figures by label, when it measured the lanes.
  programFigures: ProgramFigures | undefined;
}

// One lane's meters, heard or not: sample and true peak since the last
// reading, momentary and short-term loudness, all after the loudness gain;
// the clip light, judged on the file's samples before that gain (a file
// that clips still does when it is played quieter); and the lane's
// integrated loudness. A line of its own beneath the lane's display: laid
// over a 48 px picture it covered most of it on a narrow screen.
export function LaneMeter({ playback, label, programFigures }: LaneMeterProps) {
  const snapshot = useMeterSnapshot(playback);
  const reading = snapshot.lanes[label];
  const integrated = integratedFigure(programFigures, label, snapshot.integrated[label]);
  const id = (part: string) => `lane-${part}-${label}`;
  const integratedTitle =
    integrated === undefined
      ? "Integrated loudness: measuring in the background"
      : `Integrated loudness (BS.1770, gated), measured by ${integrated.source === "program" ? "the program" : "this page"}`;
  return (
    <span
      data-testid={`lane-meter-${label}`}
      style={{
        display: "flex",
        flexWrap: "wrap",
        alignItems: "center",
        gap: "0 8px",
        fontSize: 11,
        lineHeight: "13px",
        padding: "0 4px",
        color: "#ccc",
      }}
    >
      <span data-testid={id("peak")} style={meterCell} title="Sample peak, dBFS">
        Pk {reading ? decibelText(reading.samplePeak) : "—"}
      </span>
      <span data-testid={id("true-peak")} style={meterCell} title="True peak (4× oversampled), dBTP">
        TP {reading ? decibelText(reading.truePeak) : "—"}
      </span>
      <ClipLight reading={reading} testId={id("clip")} onClear={() => playback.clearClip(label)} sample="a sample of the file, before its loudness gain," />
      <span data-testid={id("momentary")} style={meterCell} title="Momentary loudness (400 ms), LUFS">
        M {lufsText(reading?.momentary)}
      </span>
      <span data-testid={id("short-term")} style={meterCell} title="Short-term loudness (3 s), LUFS">
        S {lufsText(reading?.shortTerm)}
      </span>
      <span data-testid={id("integrated")} data-source={integrated?.source ?? "pending"} style={meterCell} title={integratedTitle}>
        I {integrated === undefined ? "…" : integrated.lufs === null ? "below gate" : lufsText(integrated.lufs)} LUFS
      </span>
    </span>
  );
}
