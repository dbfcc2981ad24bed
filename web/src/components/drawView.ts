import type { LaneViews } from "../lib/laneViews";
import type { ViewId } from "../lib/display";
import { hexToRgb, loudnessBar, spectralPixel, waveformBar } from "../lib/display";

// Paints one view of a lane onto its canvas. The canvas keeps a fixed pixel
// grid (1000 columns, or 512 × 256 for the spectral view) and CSS stretches
// it to the box, so a redraw costs the same whatever the window size.
export function drawView(canvas: HTMLCanvasElement, views: LaneViews, view: ViewId, colour: string, height: number) {
  if (view === "spectral") {
    drawSpectral(canvas, views, colour);
    return;
  }
  const columns = view === "waveform" ? views.peaks.max.length : views.loudness.length;
  canvas.width = columns;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) return;
  context.clearRect(0, 0, columns, height);
  context.fillStyle = colour;
  for (let x = 0; x < columns; x++) {
    const bar =
      view === "waveform"
        ? waveformBar(views.peaks.min[x], views.peaks.max[x], height)
        : loudnessBar(views.loudness[x], height);
    context.fillRect(x, bar.top, 1, bar.height);
  }
}

function drawSpectral(canvas: HTMLCanvasElement, views: LaneViews, colour: string) {
  const { columns, bins, data } = views.spectral;
  canvas.width = columns;
  canvas.height = bins;
  const context = canvas.getContext("2d");
  if (!context) return;
  const rgb = hexToRgb(colour);
  const image = context.createImageData(columns, bins);
  for (let column = 0; column < columns; column++) {
    for (let bin = 0; bin < bins; bin++) {
      // Low frequencies at the bottom.
      const pixel = ((bins - 1 - bin) * columns + column) * 4;
      image.data.set(spectralPixel(rgb, data[column * bins + bin]), pixel);
    }
  }
  context.putImageData(image, 0, 0);
}
