import { useEffect, useRef, useState } from "react";
import { PlaybackEngine } from "../audio/playbackEngine";
import { computeLaneViews } from "../lib/laneViews";
import type { LaneViews } from "../lib/laneViews";
import { laneGains } from "../lib/gains";
import { pairCandidates } from "../lib/session";
import type { CandidatePair, SessionDocument } from "../lib/session";
import type { LaneLabel } from "../lib/lanes";
import type { LanePicture } from "../components/drawView";

export interface Loaded {
  engine: PlaybackEngine;
  pair: CandidatePair;
  views: Partial<Record<LaneLabel, LaneViews>>;
  pictures: Partial<Record<LaneLabel, LanePicture>>;
}

export interface BootstrapState {
  session: SessionDocument | null;
  loaded: Loaded | null;
  error: string | null;
}

// A failure that already carries its whole text, naming the lane and its file.
class LaneLoadError extends Error {}

function laneFailure(verb: string, label: LaneLabel, name: string | undefined, cause: unknown): LaneLoadError {
  return new LaneLoadError(`Could not ${verb} lane ${label}${name ? ` (${name})` : ""}: ${String(cause)}`);
}

async function fetchAndDecode(context: AudioContext, url: string, label: LaneLabel, name?: string): Promise<AudioBuffer> {
  // The status is not inspected: a refusal's body simply fails to decode.
  let bytes: ArrayBuffer;
  try {
    bytes = await (await fetch(url)).arrayBuffer();
  } catch (cause) {
    throw laneFailure("fetch", label, name, cause);
  }
  try {
    return await context.decodeAudioData(bytes);
  } catch (cause) {
    throw laneFailure("decode", label, name, cause);
  }
}

function pictureOf(buffer: AudioBuffer): LanePicture {
  const channel = buffer.getChannelData(0);
  return { views: computeLaneViews(channel), channel, sampleRate: buffer.sampleRate, duration: buffer.duration };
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
      const [a, b] = await Promise.all([
        fetchAndDecode(context, pair.a.audio, "A", pair.a.name),
        fetchAndDecode(context, pair.b.audio, "B", pair.b.name),
      ]);
      const source = session.source ? await fetchAndDecode(context, session.source.audio, "SRC", session.source.name) : undefined;
      const engine = new PlaybackEngine(context, a, b, laneGains(session.loudness_match), source);
      engine.onEnded = () => endedRef.current();
      const pictures: Loaded["pictures"] = { A: pictureOf(a), B: pictureOf(b) };
      if (source) pictures.SRC = pictureOf(source);
      const views: Loaded["views"] = {};
      for (const [label, picture] of Object.entries(pictures)) views[label as LaneLabel] = picture.views;
      setState((previous) => ({ ...previous, loaded: { engine, pair, views, pictures } }));
    })().catch((error: unknown) => {
      const text = error instanceof LaneLoadError ? error.message : String(error);
      setState((previous) => ({ ...previous, error: text }));
    });
  }, []);

  return state;
}
