import type { Playback } from "../audio/engineSetup";
import { LANE_ORDER } from "../lib/core/lanes";
import { decibelText, lufsText, outputText } from "../lib/views/meterText";
import { resampledText } from "../lib/core/pcmFormat";
import { ClipLight, meterCell, useMeterSnapshot } from "./LaneMeter";

// The output as heard, metered in the audio thread: peaks over the last
// tenth of a second, a clip light that stays lit until clicked (the
// output's own: each lane's tells whether its file clips), momentary
// and short-term loudness after the loudness gain, and the rates in use.
// While X plays the figures are withheld: set against the lanes' own
// meters, they would say which lane X is.
export function Meters({ playback, concealed }: { playback: Playback; concealed: boolean }) {
  const output = useMeterSnapshot(playback).output;
  const reading = concealed ? null : output;
  const resampled = LANE_ORDER.flatMap((label) => {
    const format = playback.formats[label];
    const text = format ? resampledText(label, format) : null;
    return text ? [text] : [];
  });
  return (
    <div
      data-testid="meters"
      data-concealed={concealed ? "true" : "false"}
      role="group"
      aria-label="Meters"
      title={concealed ? "The output's readings are withheld while X plays" : undefined}
      style={{ display: "flex", gap: "4px 14px", flexWrap: "wrap", alignItems: "center", fontSize: 12, color: "#bbb" }}
    >
      <span data-testid="meter-peak" style={meterCell}>Peak {reading ? decibelText(reading.samplePeak) : "—"} dBFS</span>
      <span data-testid="meter-true-peak" style={meterCell}>True peak {reading ? decibelText(reading.truePeak) : "—"} dBTP</span>
      <ClipLight reading={reading} testId="meter-clip" onClear={() => playback.clearClip()} />
      <span data-testid="meter-momentary" style={meterCell}>M {lufsText(reading?.momentary)} LUFS</span>
      <span data-testid="meter-short-term" style={meterCell}>S {lufsText(reading?.shortTerm)} LUFS</span>
      <span data-testid="meter-output" style={meterCell}>
        {outputText(playback.context.sampleRate, playback.deviceRate, resampled)}
      </span>
    </div>
  );
}
