import type { LaneViews } from "../lib/laneViews";
import type { ViewId } from "../lib/display";
import { hexToRgb, loudnessBar, spectralPixel, waveformBar } from "../lib/display";
import { laneCover, timeToFraction, type TimeWindow } from "../lib/timeWindow";
import { windowColumns, windowSpectrum, type WindowColumns } from "../lib/windowViews";
import type { Pyramid } from "../lib/pyramid";
import { decibelScale } from "../lib/differenceLevel";

// What a display pictures: the lane's fit views (built in the background,
// filled in progressively), where it sits on the common time axis, and the
// source of zoomed pictures (a min/max pyramid and the pages in view).
// Compensation draws the lane as it plays: `offset` seconds of the lane lie
// before the timeline's start, and a polarity of -1 draws it upside down.
export interface LanePicture {
  views: LaneViews;
  sampleRate: number;
  duration: number;
  offset: number;
  polarity: 1 | -1;
  source: PictureSource | null;
  // Drawn on a dB scale (the difference lane), not linearly.
  decibels?: boolean;
}

export interface PictureSource {
  pyramid: Pyramid;
  // Channel 0 of lane frames from..to, or null while its pages are fetched
  // (the display is drawn again when they arrive).
  samples(from: number, to: number): { base: number; data: Float32Array } | null;
}

export interface Frame {
  window: TimeWindow;
  fit: boolean;
  cssWidth: number;
  cssHeight: number;
  pixelRatio: number;
}

// The finest spectral grid a zoomed window gets; each cell is one FFT frame
// column by one logarithmic frequency row, scaled up without smoothing.
const SPECTRAL_MAX_COLUMNS = 640;
const SPECTRAL_MAX_ROWS = 256;
// A zoomed spectral picture is computed from samples up to this many
// frames wide; wider windows show the fit picture.
const SPECTRAL_SAMPLES_MAX = 1 << 19;

// Paints one view of a lane onto its canvas, at the device's pixel ratio.
// The lane's picture covers only its own share of the time axis; the rest
// of the canvas stays empty. The fit-all window draws the fixed views
// (1000 columns, or 512 × 256 spectral cells) over that share; a zoomed
// window is recomputed from the samples, one column per device pixel.
export function drawView(canvas: HTMLCanvasElement, picture: LanePicture, view: ViewId, colour: string, frame: Frame) {
  const width = Math.max(1, Math.round(frame.cssWidth * frame.pixelRatio));
  const height = Math.max(1, Math.round(frame.cssHeight * frame.pixelRatio));
  // Setting a canvas's size reallocates it; pictures are redrawn each time
  // more of a lane arrives, so the size is only set when it changes.
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) return;
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, width, height);
  // The lane's own time under the window.
  const laneWindow = { start: frame.window.start + picture.offset, end: frame.window.end + picture.offset };
  const cover = laneCover(picture.duration, laneWindow);
  if (!(cover.to > cover.from)) return;
  if (picture.polarity === -1) {
    context.translate(0, height);
    context.scale(1, -1);
  }
  const span = laneWindow.end - laneWindow.start;
  const fixedLeft = timeToFraction(0, laneWindow) * width;
  const fixedWidth = (picture.duration / span) * width;
  if (frame.fit || !picture.source) {
    // The fit views, stretched over the lane's place on the axis.
    if (view === "spectral") drawSpectralImage(context, fixedSpectral(picture.views, colour), fixedLeft, fixedWidth, height);
    else drawFixedBars(context, picture.views, view, colour, fixedLeft, fixedWidth, height, scaleOf(picture));
    return;
  }
  const rate = picture.sampleRate;
  const from = laneWindow.start * rate;
  const to = laneWindow.end * rate;
  if (view === "spectral") {
    const columns = Math.min(SPECTRAL_MAX_COLUMNS, width);
    const rows = Math.min(SPECTRAL_MAX_ROWS, height);
    const margin = 256;
    const samples = to - from <= SPECTRAL_SAMPLES_MAX ? picture.source.samples(Math.floor(from) - margin, Math.ceil(to) + margin) : null;
    if (!samples) {
      drawSpectralImage(context, fixedSpectral(picture.views, colour), fixedLeft, fixedWidth, height);
      return;
    }
    const relative = { start: laneWindow.start - samples.base / rate, end: laneWindow.end - samples.base / rate };
    const { data, filled } = windowSpectrum(samples.data, rate, relative, columns, rows);
    drawSpectralImage(context, spectralImage(data, columns, rows, filled, colour), 0, width, height);
    return;
  }
  const columns = zoomedColumns(picture.source, laneWindow, rate, width);
  if (!columns) return;
  const { min, max, rms, filled } = columns;
  const scale = scaleOf(picture);
  context.fillStyle = colour;
  for (let x = 0; x < filled; x++) {
    const bar = view === "waveform" ? waveformBar(scale(min[x]), scale(max[x]), height) : loudnessBar(scale(rms[x]), height);
    context.fillRect(x, bar.top, 1, bar.height);
  }
}

const linear = (value: number) => value;
const scaleOf = (picture: LanePicture) => (picture.decibels ? decibelScale : linear);

// A zoomed window's columns: from the pyramid when a column spans blocks,
// else from the samples of the pages in view (coarse blocks until they come).
function zoomedColumns(source: PictureSource, laneWindow: TimeWindow, rate: number, width: number): WindowColumns | null {
  const from = laneWindow.start * rate;
  const to = laneWindow.end * rate;
  const fromPyramid = source.pyramid.columns(from, to, width);
  if (fromPyramid) return fromPyramid;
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
) {
  const columns = view === "waveform" ? views.peaks.max.length : views.loudness.length;
  const columnWidth = coverWidth / columns;
  context.fillStyle = colour;
  for (let x = 0; x < columns; x++) {
    const bar =
      view === "waveform"
        ? waveformBar(scale(views.peaks.min[x]), scale(views.peaks.max[x]), height)
        : loudnessBar(scale(views.loudness[x]), height);
    context.fillRect(left + x * columnWidth, bar.top, Math.max(1, columnWidth), bar.height);
  }
}

// The fixed spectral picture: column k, bin b is the pixel in row 255 − b.
function fixedSpectral(views: LaneViews, colour: string): ImageData {
  const { columns, bins, data } = views.spectral;
  const rgb = hexToRgb(colour);
  const image = new ImageData(columns, bins);
  for (let column = 0; column < columns; column++) {
    for (let bin = 0; bin < bins; bin++) {
      image.data.set(spectralPixel(rgb, data[column * bins + bin]), ((bins - 1 - bin) * columns + column) * 4);
    }
  }
  return image;
}

function spectralImage(data: Float32Array, columns: number, rows: number, filled: number, colour: string): ImageData {
  const rgb = hexToRgb(colour);
  const image = new ImageData(Math.max(1, columns), Math.max(1, rows));
  for (let column = 0; column < filled; column++) {
    for (let row = 0; row < rows; row++) {
      image.data.set(spectralPixel(rgb, data[column * rows + row]), ((rows - 1 - row) * columns + column) * 4);
    }
  }
  return image;
}

function drawSpectralImage(context: CanvasRenderingContext2D, image: ImageData, left: number, width: number, height: number) {
  const cells = document.createElement("canvas");
  cells.width = image.width;
  cells.height = image.height;
  cells.getContext("2d")?.putImageData(image, 0, 0);
  context.imageSmoothingEnabled = false;
  context.drawImage(cells, left, 0, width, height);
}
