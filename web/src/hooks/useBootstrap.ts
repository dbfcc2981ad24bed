import { useEffect, useRef, useState } from "react";
import { PlaybackEngine } from "../audio/playbackEngine";
import { computeLaneViews } from "../lib/laneViews";
import type { LaneViews } from "../lib/laneViews";
import { laneGains } from "../lib/gains";
import { pairCandidates } from "../lib/session";
import type { CandidatePair, SessionDocument } from "../lib/session";

export interface Loaded {
  engine: PlaybackEngine;
  pair: CandidatePair;
  views: Partial<Record<"A" | "B" | "SRC", LaneViews>>;
}

export interface BootstrapState {
  session: SessionDocument | null;
  loaded: Loaded | null;
  error: string | null;
}

async function fetchAndDecode(context: AudioContext, url: string): Promise<AudioBuffer> {
  // The status is not inspected: a refusal's body simply fails to decode.
  const response = await fetch(url);
  return context.decodeAudioData(await response.arrayBuffer());
}

// Loads the session once per page: the document, then A and B together, then
// SRC, each decoded in one shared audio context so that all lanes share its
// rate. The first failure stops everything and becomes the load error; a
// document that was already read stays, so its notices remain visible.
export function useBootstrap(onEnded: () => void): BootstrapState {
  const [state, setState] = useState<BootstrapState>({ session: null, loaded: null, error: null });
  const started = useRef(false);
  const endedRef = useRef(onEnded);
  endedRef.current = onEnded;

  useEffect(() => {
    // Strict mode runs mount effects twice; the session must load only once.
    if (started.current) return;
    started.current = true;
    (async () => {
      const response = await fetch("/session");
      if (!response.ok) throw new Error(`session ${response.status}`);
      const session = (await response.json()) as SessionDocument;
      setState((previous) => ({ ...previous, session }));
      const pair = pairCandidates(session);
      if (!pair) throw new Error("session is missing candidate A or B");
      const context = new AudioContext();
      const [a, b] = await Promise.all([fetchAndDecode(context, pair.a.audio), fetchAndDecode(context, pair.b.audio)]);
      const source = session.source ? await fetchAndDecode(context, session.source.audio) : undefined;
      const engine = new PlaybackEngine(context, a, b, laneGains(session.loudness_match), source);
      engine.onEnded = () => endedRef.current();
      const views: Loaded["views"] = {
        A: computeLaneViews(a.getChannelData(0)),
        B: computeLaneViews(b.getChannelData(0)),
      };
      if (source) views.SRC = computeLaneViews(source.getChannelData(0));
      setState((previous) => ({ ...previous, loaded: { engine, pair, views } }));
    })().catch((error: unknown) => {
      setState((previous) => ({ ...previous, error: String(error) }));
    });
  }, []);

  return state;
}
