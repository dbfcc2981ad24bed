// What a page of a lane's samples is, as the program serves it from
// "/audio/{id}/pcm?start=…&frames=…".
//   PageFormat                      sample format, bits, channels, rates, lane length
//   readPageFormat(header)          -> the format from a page's headers, or an error text
//   sampleScale(format)             -> the factor that turns a stored sample into ±1 floats
//   bytesPerSample(format)          -> 2 for s16, 4 for s32 and f32
//   pageUrl(audio, start, frames)   -> the page route for a lane's audio URL
//   PAGE_FRAMES                     frames per page
//   rateText(rate)                  -> "44.1 kHz", "48 kHz", "88.2 kHz"
//   rateDifferenceLines(formats, differenceOffered) -> why lanes of different rates are not aligned

export type SampleFormat = "s16" | "s32" | "f32";

export interface PageFormat {
  format: SampleFormat;
  bits: number;
  channels: number;
  // The served rate (the session's) and the lane's own.
  rate: number;
  sourceRate: number;
  laneFrames: number;
}

// 65,536 frames was measured to keep two 60-minute lanes playing with no
// underrun while a page costs the program about 2 ms to decode.
export const PAGE_FRAMES = 65536;

export function pageUrl(audio: string, start: number, frames: number): string {
  return `${audio}/pcm?start=${start}&frames=${frames}`;
}

const FORMATS: readonly SampleFormat[] = ["s16", "s32", "f32"];

function integer(text: string | null): number | null {
  if (text === null || !/^\d+$/.test(text.trim())) return null;
  return Number(text.trim());
}

export function readPageFormat(header: (name: string) => string | null): PageFormat | string {
  const format = header("X-Quellmark-Sample-Format");
  if (!FORMATS.includes(format as SampleFormat)) return `unknown sample format ${JSON.stringify(format)}`;
  const bits = integer(header("X-Quellmark-Bits"));
  const channels = integer(header("X-Quellmark-Channels"));
  const rate = integer(header("X-Quellmark-Rate"));
  const sourceRate = integer(header("X-Quellmark-Source-Rate"));
  const laneFrames = integer(header("X-Quellmark-Lane-Frames"));
  if (bits === null || channels === null || rate === null || laneFrames === null) return "incomplete page headers";
  if (channels < 1 || rate < 1 || bits < 1 || bits > 32) return "page headers out of range";
  return { format: format as SampleFormat, bits, channels, rate, sourceRate: sourceRate ?? rate, laneFrames };
}

// x / 2^(bits − 1): a power of two, so every integer sample up to 24 bits
// becomes an exact single-precision float and negation stays exact (a
// polarity-inverted copy cancels to digital silence).
export function sampleScale(format: Pick<PageFormat, "format" | "bits">): number {
  return format.format === "f32" ? 1 : Math.pow(2, -(format.bits - 1));
}

export function bytesPerSample(format: Pick<PageFormat, "format">): number {
  return format.format === "s16" ? 2 : 4;
}

export function rateText(rate: number): string {
  const khz = rate / 1000;
  return `${Number.isInteger(khz) ? khz : Number(khz.toFixed(3))} kHz`;
}

// "Playing at 44.1 kHz; the output device runs at 48 kHz", or null when
// the device runs at the session's rate.
export function deviceRateNotice(sessionRate: number, deviceRate: number): string | null {
  if (!(deviceRate > 0) || deviceRate === sessionRate) return null;
  return `Playing at ${rateText(sessionRate)}; the output device runs at ${rateText(deviceRate)}`;
}

// "B 48 kHz → 44.1 kHz" for a lane the program resamples, else null.
export function resampledText(label: string, format: Pick<PageFormat, "rate" | "sourceRate">): string | null {
  if (format.sourceRate === format.rate) return null;
  return `${label} ${rateText(format.sourceRate)} \u2192 ${rateText(format.rate)}`;
}

// The program estimates alignment only between lanes of one rate, so a pair
// of different rates gets no alignment line and no compensation; this says
// so instead of leaving the listener to wonder. The difference lane still
// plays, formed after the page resampled the other lane, and the A/B line
// says that too.
export function rateDifferenceLines(
  formats: Partial<Record<"A" | "B" | "SRC", Pick<PageFormat, "rate" | "sourceRate">>>,
  differenceOffered: boolean,
): string[] {
  const pairs = [["A", "B"], ["A", "SRC"], ["B", "SRC"]] as const;
  const lines: string[] = [];
  for (const [first, second] of pairs) {
    const one = formats[first];
    const two = formats[second];
    if (!one || !two || one.sourceRate === two.sourceRate) continue;
    let line = `${first} is ${rateText(one.sourceRate)} and ${second} is ${rateText(two.sourceRate)}: lanes of different rates are not aligned or compensated`;
    if (first === "A" && second === "B") {
      const moved = [one, two].some((format) => format.sourceRate !== format.rate);
      line += differenceOffered && moved
        ? `, and Δ compares them after resampling to ${rateText(one.rate)}.`
        : differenceOffered ? "." : ", and Δ is not offered for them.";
    } else {
      line += ".";
    }
    lines.push(line);
  }
  return lines;
}
