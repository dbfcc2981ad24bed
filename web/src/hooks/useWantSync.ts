import { useEffect } from "react";
import type { Playback } from "../audio/engineSetup";
import type { TimeWindow } from "../lib/core/timeWindow";
import type { EngineMirror } from "./useEngineMirror";

// The page worker holds the pages around the playhead, the loop and the
// visible window; it hears of them when they move (while playing, about
// every quarter second, far inside the 12 s it reads ahead).
export function useWantSync(playback: Playback | undefined, mirror: EngineMirror, chosen: TimeWindow | null): void {
  const start = chosen?.start;
  const end = chosen?.end;
  const moved = playback
    ? [Math.floor(mirror.position * 4), mirror.playing, mirror.region?.start, mirror.region?.end, mirror.looping, start, end].join()
    : "";
  useEffect(() => {
    if (!playback) return;
    playback.sendWant(start === undefined || end === undefined ? null : { start, end });
  }, [playback, moved, start, end]);
}
