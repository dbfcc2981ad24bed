import { useCallback, useMemo, useState } from "react";
import type { LaneLabel } from "../lib/core/lanes";
import { downmixNotice, type DownmixLfe } from "../lib/dsp/downmix";
import type { Loaded } from "./useBootstrap";

export interface DownmixLfeChoice {
  // Whether the choice is offered: some lane is heard through a stereo
  // downmix of a layout with an LFE channel.
  offered: boolean;
  lfe: DownmixLfe;
  setLfe(lfe: DownmixLfe): void;
  // Per downmixed lane, what its name says: "5.1 → stereo downmix with LFE".
  notes: Partial<Record<LaneLabel, string>>;
}

const NO_NOTES: Partial<Record<LaneLabel, string>> = {};

// The LFE is left out of a downmix until the listener asks for it, for this
// page load. The audio thread hears of a change at once, from the handler,
// so that it takes it over its crossfade on the next quantum.
export function useDownmixLfe(loaded: Loaded | null): DownmixLfeChoice {
  const [lfe, setChoice] = useState<DownmixLfe>("without LFE");
  const playback = loaded?.playback;
  const setLfe = useCallback(
    (next: DownmixLfe) => {
      playback?.setDownmixLfe(next);
      setChoice(next);
    },
    [playback],
  );
  const shown = loaded?.downmixNotes ?? NO_NOTES;
  const notes = useMemo(() => {
    const out: Partial<Record<LaneLabel, string>> = {};
    for (const label of Object.keys(shown) as LaneLabel[]) out[label] = downmixNotice(playback!.formats[label]!.channels, lfe);
    return out;
  }, [shown, playback, lfe]);
  return { offered: playback?.lfeDownmixed ?? false, lfe, setLfe, notes };
}
