// What the page's views read beyond the passes: the pages of a zoomed
// window's lane, and the frames the spectrum and the spectrogram are
// computed from (a lane's, or the difference's as Δ plays it). A failed
// analysis read leaves its picture as it was; playback's own reads report
// the failure.
//   viewPages(lane, indices)   replies "viewPage" with each page's first channel
//   spectrum(request)          replies "spectrum" unless a newer request replaced it
//   spectrogram(request)       replies "spectrogram" unless replaced
//   read(source, start, count) -> every channel of the frames, silence outside (the analyses' source)
// The entry routes "viewPages", "spectrum" and "spectrogram" here.

import type { DifferenceRequest, PostReply } from "../lib/messages/pageMessages";
import { PAGE_FRAMES } from "../lib/core/pcmFormat";
import { differenceInto } from "../lib/dsp/difference";
import { SpectrogramJobs, SpectrumJobs, type AnalysisSource, type SpectrogramRequest, type SpectrumRequest } from "../lib/views/analysisJobs";
import type { Background } from "./background";
import { pageBytes, type BufferPool, type FloatPool } from "./bufferPool";
import type { Lanes } from "./lanes";
import { fetchRange } from "./pageFetch";
import { channelOf, type Stretches } from "./stretches";

export interface ReadParts {
  lanes: Lanes;
  pool: BufferPool;
  floats: FloatPool;
  stretches: Stretches;
  background: Background;
  // The difference request the analyses of Δ read, the latest one.
  difference: () => DifferenceRequest | null;
  post: PostReply;
}

export class ViewReads {
  private readonly spectrumJobs: SpectrumJobs;
  private readonly spectrogramJobs: SpectrogramJobs;

  constructor(private readonly parts: ReadParts) {
    const giveBack = (channels: Float32Array[]) => parts.floats.giveBack(channels);
    this.spectrumJobs = new SpectrumJobs(this.read, giveBack);
    this.spectrogramJobs = new SpectrogramJobs(this.read, giveBack);
  }

  viewPages(lane: number, indices: number[]) {
    void this.sendViewPages(lane, indices);
  }

  spectrum(request: SpectrumRequest) {
    void this.parts.background.run(this.spectrumJobs.average(request)).then((reply) => reply && this.parts.post({ type: "spectrum", reply }), () => {});
  }

  spectrogram(request: SpectrogramRequest) {
    void this.parts.background.run(this.spectrogramJobs.compute(request)).then((reply) => reply && this.parts.post({ type: "spectrogram", reply }, [reply.data.buffer]), () => {});
  }

  readonly read = async (source: AnalysisSource, start: number, count: number): Promise<Float32Array[]> => {
    const { lanes, floats, stretches } = this.parts;
    if ("difference" in source) {
      const request = this.parts.difference();
      const a = request && lanes.get(request.a);
      const b = request && lanes.get(request.b);
      if (!request || !a?.format || !b?.format) return [floats.take(count).fill(0)];
      const channels = Math.max(a.format.channels, b.format.channels);
      const [stretchA, stretchB] = await stretches.holdBoth(a, start + request.shiftA.frames, b, start + request.shiftB.frames, count, false);
      const left = Array.from({ length: channels }, () => floats.take(count));
      const right = Array.from({ length: channels }, () => floats.take(count));
      stretchA.fill(0, count, request.shiftA.polarity, left);
      stretchB.fill(0, count, request.shiftB.polarity, right);
      stretchA.release();
      stretchB.release();
      for (let c = 0; c < channels; c++) differenceInto(left[c], left[c], request.gainA, right[c], request.gainB, 0, count);
      floats.giveBack(right);
      return left;
    }
    const lane = lanes.get(source.lane);
    if (!lane?.format) return [floats.take(count).fill(0)];
    const stretch = await stretches.hold(lane, start, count, false);
    const out = Array.from({ length: lane.format.channels }, () => floats.take(count));
    stretch.fill(0, count, 1, out);
    stretch.release();
    return out;
  };

  private async sendViewPages(laneId: number, indices: number[]) {
    const { lanes, pool, post } = this.parts;
    const lane = lanes.get(laneId);
    if (!lane?.format) return;
    // Read into again and again: the buffer a read returns is the one to pass
    // next, the one passed having been moved into it.
    let scratch = pool.take(pageBytes(lane.format));
    for (const index of indices) {
      const start = index * PAGE_FRAMES;
      if (start >= lane.format.laneFrames) continue;
      try {
        const page = await fetchRange(lane.audio, start, Math.min(PAGE_FRAMES, lane.format.laneFrames - start), scratch);
        scratch = page.buffer;
        const channel = new Float32Array(page.frames);
        channelOf(lane.format, page.buffer, 0, page.frames, 0, 1, channel);
        post({ type: "viewPage", lane: laneId, index, channel }, [channel.buffer]);
      } catch (error) {
        lanes.fail(lane, error);
      }
    }
    if (scratch.byteLength > 0) pool.recycle(scratch);
  }
}
