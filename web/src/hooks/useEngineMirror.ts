import { useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";
import type { PlaybackEngine } from "../audio/playbackEngine";
import type { Region } from "../lib/core/playhead";
import type { PlayLabel } from "../lib/core/lanes";
import { PlayheadClock } from "../lib/core/playheadClock";

// The page's copy of what the engine knows, refreshed after every operation.
export interface EngineMirror {
  live: PlayLabel;
  playing: boolean;
  position: number;
  region: Region | null;
  looping: boolean;
  duration: number;
  // Playing, but waiting silently for a page that is late.
  buffering: boolean;
}

// Told of the shown position at every display frame while playing.
export type FrameListener = (position: number, duration: number) => void;

export interface EngineControls {
  mirror: EngineMirror;
  // The engine once it is attached; null before. Read at the moment of use.
  engineRef: MutableRefObject<PlaybackEngine | null>;
  playhead: PlayheadClock;
  refresh: () => void;
  // Every listener action is one engine operation followed by a refresh.
  act: (operation: (engine: PlaybackEngine) => void) => void;
  // -> unsubscribe
  onFrame: (listener: FrameListener) => () => void;
}

const idleMirror: EngineMirror = { live: "A", playing: false, position: 0, region: null, looping: false, duration: 0, buffering: false };

function readMirror(engine: PlaybackEngine): EngineMirror {
  return {
    live: engine.live(),
    playing: engine.isPlaying(),
    position: engine.position(),
    region: engine.getRegion(),
    looping: engine.isLooping(),
    duration: engine.duration(),
    buffering: engine.isBuffering(),
  };
}

// The engine as the page sees it: the mirror of its state, the playhead
// clock the moving elements read, and the frame clock while playing. The
// mirror follows the engine's own news (the end of playback, waiting for a
// page) as well as the page's actions.
export function useEngineMirror(engine: PlaybackEngine | undefined): EngineControls {
  const [mirror, setMirror] = useState<EngineMirror>(idleMirror);
  const engineRef = useRef<PlaybackEngine | null>(null);
  const [playhead] = useState(() => new PlayheadClock(() => engineRef.current?.position() ?? 0));
  const [frameListeners] = useState(() => new Set<FrameListener>());

  const refresh = useCallback(() => {
    if (!engineRef.current) return;
    setMirror(readMirror(engineRef.current));
    playhead.update();
  }, [playhead]);

  const act = useCallback(
    (operation: (engine: PlaybackEngine) => void) => {
      const current = engineRef.current;
      if (!current) return;
      operation(current);
      refresh();
    },
    [refresh],
  );

  const onFrame = useCallback(
    (listener: FrameListener) => {
      frameListeners.add(listener);
      return () => void frameListeners.delete(listener);
    },
    [frameListeners],
  );

  useEffect(() => {
    if (!engine) return;
    engineRef.current = engine;
    engine.on("ended", refresh);
    engine.on("buffering", refresh);
    engine.on("stopped", refresh);
    refresh();
    return () => {
      engine.off("ended", refresh);
      engine.off("buffering", refresh);
      engine.off("stopped", refresh);
    };
  }, [engine, refresh]);

  // While playing, the shown position follows the audio clock once a frame:
  // the playhead lines and the readout at every frame, the frame's listeners
  // (a zoomed window turning to the page that holds the playhead) likewise,
  // and the rest of the workbench (which pages the worker holds) four times
  // a second.
  useEffect(() => {
    if (!mirror.playing) return;
    let quarter = Math.floor(playhead.snapshot() * 4);
    let frame = requestAnimationFrame(function tick() {
      const current = engineRef.current;
      if (current) {
        playhead.update();
        const position = playhead.snapshot();
        for (const listener of frameListeners) listener(position, current.duration());
        if (Math.floor(position * 4) !== quarter) {
          quarter = Math.floor(position * 4);
          refresh();
        }
      }
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [mirror.playing, refresh, playhead, frameListeners]);

  return { mirror, engineRef, playhead, refresh, act, onFrame };
}
