import type { LaneViews } from "../lib/laneViews";
import type { ViewId } from "../lib/display";
import { hexToRgb, loudnessBar, spectralPixel, waveformBar } from "../lib/display";
import { laneCover, type TimeWindow } from "../lib/timeWindow";
import { windowColumns, windowSpectrum } from "../lib/windowViews";

// What a display pictures: the lane's precomputed views (the fit-all view),
// its decoded first channel (for zoomed windows), and where it sits on the
// common time axis.
export interface LanePicture {
  views: LaneViews;
  channel: Float32Array;
  sampleRate: number;
  duration: number;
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

// Paints one view of a lane onto its canvas, at the device's pixel ratio.
// The lane's picture covers only its own share of the time axis; the rest
// of the canvas stays empty. The fit-all window draws the fixed views
// (1000 columns, or 512 × 256 spectral cells) over that share; a zoomed
// window is recomputed from the samples, one column per device pixel.
export function drawView(canvas: HTMLCanvasElement, picture: LanePicture, view: ViewId, colour: string, frame: Frame) {
  const width = Math.max(1, Math.round(frame.cssWidth * frame.pixelRatio));
  const height = Math.max(1, Math.round(frame.cssHeight * frame.pixelRatio));
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) return;
  context.clearRect(0, 0, width, height);
  const cover = laneCover(picture.duration, frame.window);
  const left = cover.from * width;
  const coverWidth = (cover.to - cover.from) * width;
  if (!(coverWidth > 0)) return;
  if (frame.fit) {
    if (view === "spectral") drawSpectralImage(context, fixedSpectral(picture.views, colour), left, coverWidth, height);
    else drawFixedBars(context, picture.views, view, colour, left, coverWidth, height);
    return;
  }
  if (view === "spectral") {
    const columns = Math.min(SPECTRAL_MAX_COLUMNS, width);
    const rows = Math.min(SPECTRAL_MAX_ROWS, height);
    const { data, filled } = windowSpectrum(picture.channel, picture.sampleRate, frame.window, columns, rows);
    drawSpectralImage(context, spectralImage(data, columns, rows, filled, colour), 0, width, height);
    return;
  }
  const { min, max, rms, filled } = windowColumns(picture.channel, picture.sampleRate, frame.window, width);
  context.fillStyle = colour;
  for (let x = 0; x < filled; x++) {
    const bar = view === "waveform" ? waveformBar(min[x], max[x], height) : loudnessBar(rms[x], height);
    context.fillRect(x, bar.top, 1, bar.height);
  }
}

function drawFixedBars(
  context: CanvasRenderingContext2D,
  views: LaneViews,
  view: ViewId,
  colour: string,
  left: number,
  coverWidth: number,
  height: number,
) {
  const columns = view === "waveform" ? views.peaks.max.length : views.loudness.length;
  const columnWidth = coverWidth / columns;
  context.fillStyle = colour;
  for (let x = 0; x < columns; x++) {
    const bar =
      view === "waveform" ? waveformBar(views.peaks.min[x], views.peaks.max[x], height) : loudnessBar(views.loudness[x], height);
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
