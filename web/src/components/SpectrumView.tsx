import { useEffect, useRef } from "react";
import { useBoxWidth } from "./useBoxWidth";
import type { AnalysisClient, SpectrumAnswer } from "../audio/analysisClient";
import { differenceCurve } from "../lib/dsp/spectrum";
import { axisFraction, frequencyTicks, spacedTicks } from "../lib/dsp/spectrogram";
import { differenceScale, formatDifference, laneStretch, levelScale, medianDifference, type Stretch } from "../lib/views/spectrumPlot";
import { LANE_ORDER, laneColour, type LaneLabel } from "../lib/core/lanes";
import { LANE_IDS } from "../audio/engineSetup";
import type { LanePicture } from "../lib/views/lanePicture";
import { formatTime } from "../lib/core/timeFormat";

export interface SpectrumLane {
  label: LaneLabel;
  // The page worker's lane number.
  lane: number;
  // Seconds of the lane before the timeline's start (compensation), and its length.
  offset: number;
  duration: number;
  // The loudness gain it plays at: the curves show the lanes as heard.
  gain: number;
}

// Every lane as it now plays: its compensation offset and its loudness gain.
export function spectrumLanes(pictures: Partial<Record<LaneLabel, LanePicture>>, gains: Record<LaneLabel, number>): SpectrumLane[] {
  return LANE_ORDER.flatMap((label) => {
    const picture = pictures[label];
    return picture ? [{ label, lane: LANE_IDS[label], offset: picture.offset, duration: picture.duration, gain: gains[label] }] : [];
  });
}

interface SpectrumViewProps {
  analysis: AnalysisClient;
  // The latest answer; a new object whenever one arrives.
  answer: SpectrumAnswer | null;
  lanes: SpectrumLane[];
  rate: number;
  stretch: Stretch;
}

const HEIGHT = 180;
const LEFT = 40;
const RIGHT = 34;
const TOP = 6;
const BOTTOM = 16;
const DIFFERENCE_COLOUR = "#e8e8e8";

// The long-term average spectrum of every lane over the visible window (or
// the loop region), overlaid in the lanes' colours on a logarithmic
// frequency axis, with B − A on its own axis at the right.
export function SpectrumView({ analysis, answer, lanes, rate, stretch }: SpectrumViewProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [boxRef, width] = useBoxWidth<HTMLDivElement>();

  const ranges = lanes.map(({ lane, offset, duration }) => ({ lane, ...laneStretch(stretch, offset, duration, rate), length: Math.round(duration * rate) }));
  const rangesKey = JSON.stringify(ranges);
  useEffect(() => {
    analysis.requestSpectrum(rate, ranges);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- ranges is rebuilt every render; rangesKey is its value
  }, [analysis, rate, rangesKey]);

  // Each lane's levels as heard, and B − A.
  const curves = new Map<LaneLabel, Float32Array>();
  for (const lane of lanes) {
    const found = answer?.reply.lanes.find((candidate) => candidate.lane === lane.lane);
    if (!found) continue;
    const gainDb = 20 * Math.log10(lane.gain);
    curves.set(lane.label, found.levels.map((value) => value + gainDb));
  }
  const a = curves.get("A");
  const b = curves.get("B");
  const difference = a && b ? differenceCurve(a, b) : null;
  const median = difference ? medianDifference(difference) : null;

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || width <= 0) return;
    const ratio = globalThis.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(HEIGHT * ratio);
    const context = canvas.getContext("2d");
    if (!context) return;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawPlot(context, width, rate, answer, curves, difference);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the curves are rebuilt every render from the answer and the lanes' gains
  }, [answer, width, rate, JSON.stringify(lanes.map(({ label, gain }) => [label, gain]))]);

  // Until the answer for this very stretch arrives, the last one stands.
  const computing = !answer || JSON.stringify(answer.asked.lanes) !== rangesKey;
  const over = stretch.over === "region" ? "the loop region" : "the visible window";
  return (
    <div
      data-testid="spectrum-view"
      data-state={computing ? "computing" : "ready"}
      data-over={stretch.over}
      data-elapsed-ms={answer ? Math.round(answer.elapsed) : undefined}
      style={{ marginTop: 6 }}
    >
      <div style={{ display: "flex", flexWrap: "wrap", gap: "2px 14px", fontSize: 12, color: "#bbb", marginBottom: 2 }}>
        <span data-testid="spectrum-stretch">
          Average spectrum of {over}, {formatTime(stretch.start)}–{formatTime(stretch.end)}
          {computing ? " (computing…)" : ""}
        </span>
        {lanes.map(({ label }) => (
          <span key={label} data-testid={`spectrum-key-${label}`}>
            <span style={{ color: laneColour(label) }}>━</span> {label}
          </span>
        ))}
        {difference && (
          <span>
            <span style={{ color: DIFFERENCE_COLOUR }}>┅</span> B − A (right axis)
          </span>
        )}
        <span data-testid="spectrum-difference" data-median={median === null ? undefined : median.toFixed(2)} style={{ color: "#eee" }}>
          {formatDifference(median)}
        </span>
      </div>
      <div ref={boxRef} style={{ position: "relative", width: "100%", height: HEIGHT, background: "#111" }}>
        <canvas ref={canvasRef} style={{ position: "absolute", inset: 0, width: "100%", height: "100%", display: "block" }} />
      </div>
    </div>
  );
}

function drawPlot(
  context: CanvasRenderingContext2D,
  width: number,
  rate: number,
  answer: SpectrumAnswer | null,
  curves: Map<LaneLabel, Float32Array>,
  difference: Float32Array | null,
) {
  context.clearRect(0, 0, width, HEIGHT);
  const plotWidth = width - LEFT - RIGHT;
  const plotHeight = HEIGHT - TOP - BOTTOM;
  if (plotWidth <= 0) return;
  const x = (hz: number) => LEFT + axisFraction(hz, rate, "log") * plotWidth;
  const { top, bottom } = levelScale([...curves.values()]);
  const y = (db: number) => TOP + ((top - Math.max(bottom, Math.min(top, db))) / (top - bottom)) * plotHeight;
  const limit = difference ? differenceScale(difference) : 6;
  const yDifference = (db: number) => TOP + ((limit - Math.max(-limit, Math.min(limit, db))) / (2 * limit)) * plotHeight;

  context.font = "10px system-ui, sans-serif";
  context.lineWidth = 1;
  context.strokeStyle = "#262626";
  context.fillStyle = "#999";
  context.textAlign = "right";
  context.textBaseline = "middle";
  for (let db = top; db >= bottom; db -= 10) {
    context.beginPath();
    context.moveTo(LEFT, Math.round(y(db)) + 0.5);
    context.lineTo(LEFT + plotWidth, Math.round(y(db)) + 0.5);
    context.stroke();
    if ((top - db) % 20 === 0) context.fillText(db < 0 ? `\u2212${-db}` : `${db}`, LEFT - 4, y(db));
  }
  context.save();
  context.translate(9, TOP + plotHeight / 2);
  context.rotate(-Math.PI / 2);
  context.textAlign = "center";
  context.fillText("dBFS", 0, 0);
  context.restore();
  context.textAlign = "center";
  context.textBaseline = "top";
  for (const tick of spacedTicks(frequencyTicks(rate, "log"), rate, "log", plotWidth, 28)) {
    context.beginPath();
    context.moveTo(Math.round(x(tick.hz)) + 0.5, TOP);
    context.lineTo(Math.round(x(tick.hz)) + 0.5, TOP + plotHeight);
    context.stroke();
    context.fillText(tick.label, x(tick.hz), TOP + plotHeight + 3);
  }
  if (!answer) return;
  const centres = answer.reply.centres;
  context.lineWidth = 1.5;
  for (const [label, levels] of curves) {
    context.strokeStyle = laneColour(label);
    tracePath(context, centres, levels, x, y);
  }
  if (!difference) return;
  context.textAlign = "left";
  context.textBaseline = "middle";
  context.fillStyle = "#bbb";
  for (const db of [limit, limit / 2, 0, -limit / 2, -limit]) {
    context.fillText(db > 0 ? `+${db}` : db < 0 ? `\u2212${-db}` : "0", LEFT + plotWidth + 4, yDifference(db));
  }
  context.strokeStyle = "#555";
  context.lineWidth = 1;
  context.setLineDash([2, 3]);
  context.beginPath();
  context.moveTo(LEFT, Math.round(yDifference(0)) + 0.5);
  context.lineTo(LEFT + plotWidth, Math.round(yDifference(0)) + 0.5);
  context.stroke();
  context.setLineDash([5, 3]);
  context.strokeStyle = DIFFERENCE_COLOUR;
  context.lineWidth = 1.5;
  tracePath(context, centres, difference, x, yDifference);
  context.setLineDash([]);
}

// One curve, broken where it has no value.
function tracePath(
  context: CanvasRenderingContext2D,
  centres: Float32Array,
  values: Float32Array,
  x: (hz: number) => number,
  y: (db: number) => number,
) {
  context.beginPath();
  let drawing = false;
  for (let j = 0; j < values.length; j++) {
    if (!Number.isFinite(values[j])) {
      drawing = false;
      continue;
    }
    if (drawing) context.lineTo(x(centres[j]), y(values[j]));
    else context.moveTo(x(centres[j]), y(values[j]));
    drawing = true;
  }
  context.stroke();
}
