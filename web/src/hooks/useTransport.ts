import { useState } from "react";
import type { FadePolicy } from "../audio/playbackEngine";
import type { PlayLabel } from "../lib/core/lanes";
import type { EngineControls } from "./useEngineMirror";

export interface Transport {
  // The "Stop returns to start" option.
  stopReturns: boolean;
  setStopReturns: (value: boolean) => void;
  togglePlay: () => void;
  toggleSwitch: () => void;
  switchTo: (label: PlayLabel) => void;
  seek: (seconds: number) => void;
  step: (seconds: number) => void;
  rewind: () => void;
  setRegion: (start: number, end: number) => void;
  toggleLoop: () => void;
  clearRegion: () => void;
}

// What the buttons, the keys and the displays may ask of the engine, each
// one engine operation followed by a refresh; every switch fades as
// `fade` says for its two lanes.
export function useTransport(act: EngineControls["act"], fade: FadePolicy): Transport {
  const [stopReturns, setStopReturns] = useState(false);
  return {
    stopReturns,
    setStopReturns,
    togglePlay: () => act((engine) => engine.togglePlay(stopReturns)),
    toggleSwitch: () => act((engine) => engine.toggleSwitch(fade)),
    switchTo: (label) => act((engine) => engine.switchTo(label, fade)),
    seek: (seconds) => act((engine) => engine.seek(seconds)),
    step: (seconds) => act((engine) => engine.step(seconds)),
    rewind: () => act((engine) => engine.rewind()),
    setRegion: (start, end) => act((engine) => engine.setRegion(start, end)),
    toggleLoop: () => act((engine) => engine.toggleLoop()),
    clearRegion: () => act((engine) => engine.clearRegion()),
  };
}
