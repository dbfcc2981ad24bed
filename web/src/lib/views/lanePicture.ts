import type { LaneViews } from "./laneViews";
import type { SpectrogramReply } from "./analysisJobs";
import type { FrequencyScale } from "../dsp/spectrogram";
import type { Columns, Pyramid } from "../dsp/pyramid";
import type { TimeWindow } from "../core/timeWindow";

// What a window of a lane's spectrogram is asked for: lane frames from..to,
// in columns × rows on a frequency scale.
export interface SpectrogramAsk {
  from: number;
  to: number;
  columns: number;
  rows: number;
  scale: FrequencyScale;
}

// A lane's spectrogram for a stretch of its frames: the exact answer when
// the page worker has it (then the display is drawn again), and meanwhile
// the latest answer for the lane, placed on the time axis where it belongs.
export type SpectrogramSource = (ask: SpectrogramAsk) => { exact: SpectrogramReply | null; standIn: SpectrogramReply | null };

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
  // Columns of lane frames from..to from the fine pyramids of the pages in
  // view, or null when a column would cover less than two of their blocks
  // or a page is not here yet.
  pageColumns?(from: number, to: number, columns: number): Columns | null;
  // The spectrogram of lane frames, computed by the page worker.
  spectrogram?: SpectrogramSource;
}

export interface Frame {
  window: TimeWindow;
  fit: boolean;
  cssWidth: number;
  cssHeight: number;
  pixelRatio: number;
  frequencyScale?: FrequencyScale;
}
