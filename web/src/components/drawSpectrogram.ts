import { levelColour } from "../lib/views/colourMap";
import { SPECTROGRAM_ROWS, type FrequencyScale } from "../lib/dsp/spectrogram";
import type { TimeWindow } from "../lib/core/timeWindow";
import type { LanePicture } from "../lib/views/lanePicture";


// A column per device pixel up to this many: 768 frames of 4,096 points
// cost the worker about a quarter of a second.
const MAX_COLUMNS = 768;

// Paints the spectral view: the page worker's spectrogram of the lane's own
// part of the window, in dBFS on the colour map, low frequencies at the bottom.
// Returns false when the worker has nothing for the lane yet.
export function drawSpectrogram(
  context: CanvasRenderingContext2D,
  picture: LanePicture,
  laneWindow: TimeWindow,
  width: number,
  height: number,
  scale: FrequencyScale,
): boolean {
  const spectrogram = picture.source?.spectrogram;
  if (!spectrogram) return false;
  const rate = picture.sampleRate;
  const span = laneWindow.end - laneWindow.start;
  const start = Math.max(0, laneWindow.start);
  const end = Math.min(picture.duration, laneWindow.end);
  if (!(end > start) || !(span > 0)) return true;
  const columns = Math.max(1, Math.min(MAX_COLUMNS, Math.round(((end - start) / span) * width)));
  // A row per device pixel, so a tone's row is never skipped in scaling down.
  const rows = Math.max(16, Math.min(SPECTROGRAM_ROWS, height));
  const { exact, standIn } = spectrogram({ from: Math.round(start * rate), to: Math.round(end * rate), columns, rows, scale });
  const grid = exact ?? standIn;
  if (!grid) return false;
  const image = new ImageData(grid.columns, grid.rows);
  for (let c = 0; c < grid.columns; c++) {
    for (let r = 0; r < grid.rows; r++) {
      const [red, green, blue] = levelColour(grid.data[c * grid.rows + r]);
      const pixel = ((grid.rows - 1 - r) * grid.columns + c) * 4;
      image.data[pixel] = red;
      image.data[pixel + 1] = green;
      image.data[pixel + 2] = blue;
      image.data[pixel + 3] = 255;
    }
  }
  const cells = document.createElement("canvas");
  cells.width = image.width;
  cells.height = image.height;
  cells.getContext("2d")?.putImageData(image, 0, 0);
  const left = ((grid.from / rate - laneWindow.start) / span) * width;
  const right = ((grid.to / rate - laneWindow.start) / span) * width;
  context.imageSmoothingEnabled = false;
  context.drawImage(cells, left, 0, right - left, height);
  return true;
}
