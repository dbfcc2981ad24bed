import type { ViewId } from "../lib/views/display";
import { loudnessBar, waveformBar } from "../lib/views/display";
import { laneCover, timeToFraction, type TimeWindow } from "../lib/core/timeWindow";
import { windowColumns, type WindowColumns } from "../lib/views/windowViews";
import { drawSpectrogram } from "./drawSpectrogram";
import type { Frame, LanePicture, PictureSource } from "../lib/views/lanePicture";
import type { LaneViews } from "../lib/views/laneViews";
import { decibelScale } from "../lib/dsp/differenceLevel";
import { undrawnRuns, type UndrawnRun } from "../lib/views/undrawn";

// Paints one view of a lane onto its canvas, at the device's pixel ratio.
// The lane's picture covers only its own share of the time axis; the rest
// of the canvas stays empty. The fit-all window draws the fixed views
// (1000 columns) over that share; a zoomed window is recomputed from the
// samples, one column per device pixel. The spectral view is the page
// worker's spectrogram of the window, at any zoom. Returns the stretches
// whose pictures are not yet computed, left empty here for the display to
// mark as such.
export function drawView(canvas: HTMLCanvasElement, picture: LanePicture, view: ViewId, colour: string, frame: Frame): UndrawnRun[] {
  const width = Math.max(1, Math.round(frame.cssWidth * frame.pixelRatio));
  const height = Math.max(1, Math.round(frame.cssHeight * frame.pixelRatio));
  // Setting a canvas's size reallocates it; pictures are redrawn each time
  // more of a lane arrives, so the size is only set when it changes.
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) return [];
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, width, height);
  // The lane's own time under the window.
  const laneWindow = { start: frame.window.start + picture.offset, end: frame.window.end + picture.offset };
  const cover = laneCover(picture.duration, laneWindow);
  if (!(cover.to > cover.from)) return [];
  if (view === "spectral") {
    const drawn = drawSpectrogram(context, picture, laneWindow, width, height, frame.frequencyScale ?? "log");
    return drawn ? [] : [cover];
  }
  if (picture.polarity === -1) {
    context.translate(0, height);
    context.scale(1, -1);
  }
  const span = laneWindow.end - laneWindow.start;
  const fixedLeft = timeToFraction(0, laneWindow) * width;
  const fixedWidth = (picture.duration / span) * width;
  if (frame.fit || !picture.source) {
    // The fit views, stretched over the lane's place on the axis.
    return drawFixedBars(context, picture.views, view, colour, fixedLeft, fixedWidth, height, scaleOf(picture));
  }
  const rate = picture.sampleRate;
  const columns = zoomedColumns(picture.source, laneWindow, rate, width);
  if (!columns) return [];
  const { min, max, rms, filled } = columns;
  const scale = scaleOf(picture);
  context.fillStyle = colour;
  for (let x = 0; x < filled; x++) {
    if (Number.isNaN(rms[x])) continue;
    const bar = view !== "loudness" ? waveformBar(scale(min[x]), scale(max[x]), height) : loudnessBar(scale(rms[x]), height);
    context.fillRect(x, bar.top, 1, bar.height);
  }
  return undrawnRuns(rms, filled, 0, 1, width);
}

const linear = (value: number) => value;
const scaleOf = (picture: LanePicture) => (picture.decibels ? decibelScale : linear);

// A zoomed window's columns: from the lane's pyramid when a column spans
// its blocks, else from the fine pyramids of the pages in view, and only
// below two of their blocks a column (a window of a few thousand samples)
// from the samples themselves; coarse blocks until the pages come.
function zoomedColumns(source: PictureSource, laneWindow: TimeWindow, rate: number, width: number): WindowColumns | null {
  const from = laneWindow.start * rate;
  const to = laneWindow.end * rate;
  const fromPyramid = source.pyramid.columns(from, to, width);
  if (fromPyramid) return fromPyramid;
  const fromPages = source.pageColumns?.(from, to, width);
  if (fromPages) return fromPages;
  const samples = source.samples(Math.max(0, Math.floor(from)), Math.ceil(to) + 1);
  if (!samples) return source.pyramid.columns(from, to, width, true);
  const relative = { start: laneWindow.start - samples.base / rate, end: laneWindow.end - samples.base / rate };
  const columns = windowColumns(samples.data, rate, relative, width);
  // Columns left of the lane's start are empty; windowColumns stops at them.
  if (from < 0) return shiftColumns(columns, Math.round((-from / (to - from)) * width), width);
  return columns;
}

function shiftColumns(columns: WindowColumns, by: number, width: number): WindowColumns {
  const out = { min: new Float32Array(width), max: new Float32Array(width), rms: new Float32Array(width), filled: 0 };
  out.min.set(columns.min.subarray(0, Math.max(0, width - by)), by);
  out.max.set(columns.max.subarray(0, Math.max(0, width - by)), by);
  out.rms.set(columns.rms.subarray(0, Math.max(0, width - by)), by);
  out.filled = Math.min(width, columns.filled + by);
  return out;
}

function drawFixedBars(
  context: CanvasRenderingContext2D,
  views: LaneViews,
  view: ViewId,
  colour: string,
  left: number,
  coverWidth: number,
  height: number,
  scale: (value: number) => number,
): UndrawnRun[] {
  const values = view !== "loudness" ? views.peaks.max : views.loudness;
  const columns = values.length;
  const columnWidth = coverWidth / columns;
  context.fillStyle = colour;
  for (let x = 0; x < columns; x++) {
    if (Number.isNaN(values[x])) continue;
    const bar =
      view !== "loudness"
        ? waveformBar(scale(views.peaks.min[x]), scale(views.peaks.max[x]), height)
        : loudnessBar(scale(views.loudness[x]), height);
    context.fillRect(left + x * columnWidth, bar.top, Math.max(1, columnWidth), bar.height);
  }
  return undrawnRuns(values, columns, left, columnWidth, context.canvas.width);
}
