import { useEffect, useRef, useState } from "react";
import { PlaybackEngine } from "../audio/playbackEngine";
import { computeLaneViews } from "../lib/laneViews";
import type { LaneViews } from "../lib/laneViews";
import { laneGains } from "../lib/gains";
import { pairCandidates } from "../lib/session";
import type { CandidatePair, SessionDocument } from "../lib/session";
import type { LaneLabel } from "../lib/lanes";
import type { LanePicture } from "../components/drawView";
import { BodyCollector, contentLength } from "../lib/loadProgress";
import type { LaneLoad } from "../lib/loadProgress";
import { addressWithoutToken } from "../lib/address";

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
  // One entry per lane while the proxies download and decode, in lane order.
  progress: LaneLoad[];
}

// A failure that already carries its whole text, naming the lane and its file.
class LaneLoadError extends Error {}

function laneFailure(verb: string, label: LaneLabel, name: string | undefined, cause: unknown): LaneLoadError {
  return new LaneLoadError(`Could not ${verb} lane ${label}${name ? ` (${name})` : ""}: ${String(cause)}`);
}

type Report = (change: Partial<LaneLoad>) => void;

// Reads the body as it arrives so that the bytes received can be shown
// against the response's Content-Length.
async function receive(response: Response, report: Report): Promise<ArrayBuffer> {
  const total = contentLength(response.headers.get("Content-Length"));
  report({ phase: "fetching", received: 0, total });
  if (!response.body) return response.arrayBuffer();
  const body = new BodyCollector(total);
  const reader = response.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    body.add(value);
    report({ received: body.received });
  }
  return body.result();
}

async function fetchAndDecode(context: AudioContext, url: string, label: LaneLabel, name: string | undefined, report: Report): Promise<AudioBuffer> {
  // The status is not inspected: a refusal's body simply fails to decode.
  let bytes: ArrayBuffer;
  try {
    bytes = await receive(await fetch(url), report);
  } catch (cause) {
    throw laneFailure("fetch", label, name, cause);
  }
  report({ phase: "decoding" });
  try {
    const buffer = await context.decodeAudioData(bytes);
    report({ phase: "ready" });
    return buffer;
  } catch (cause) {
    throw laneFailure("decode", label, name, cause);
  }
}

export function pictureOfChannel(channel: Float32Array, sampleRate: number): LanePicture {
  return { views: computeLaneViews(channel), channel, sampleRate, duration: channel.length / sampleRate };
}

export function pictureOf(buffer: AudioBuffer): LanePicture {
  return pictureOfChannel(buffer.getChannelData(0), buffer.sampleRate);
}

// Loads the session once per page: the document, then every lane at once,
// each fetched and decoded in one shared audio context so that all lanes
// share its rate. The first failure stops everything and becomes the load
// error; a document that was already read stays, so its notices remain visible.
export function useBootstrap(onEnded: () => void): BootstrapState {
  const [state, setState] = useState<BootstrapState>({ session: null, loaded: null, error: null, progress: [] });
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
      // The session came by the cookie alone, so the token can leave the
      // address bar; a reload is admitted by the cookie too.
      const bare = addressWithoutToken(window.location.pathname, window.location.search);
      if (bare !== null) window.history.replaceState(window.history.state, "", bare);
      const session = (await response.json()) as SessionDocument;
      setState((previous) => ({ ...previous, session }));
      const pair = pairCandidates(session);
      if (!pair) throw new Error("session is missing candidate A or B");
      const context = new AudioContext();
      const lanes: { label: LaneLabel; audio: string; name?: string }[] = [
        { label: "A", audio: pair.a.audio, name: pair.a.name },
        { label: "B", audio: pair.b.audio, name: pair.b.name },
      ];
      if (session.source) lanes.push({ label: "SRC", audio: session.source.audio, name: session.source.name });
      const shown: LaneLoad[] = lanes.map(({ label }) => ({ label, phase: "fetching", received: 0, total: null }));
      setState((previous) => ({ ...previous, progress: shown }));
      // A render per whole percent at most: chunks arrive far more often.
      const reportFor = (index: number): Report => (change) => {
        const before = shown[index];
        const after = { ...before, ...change };
        const percent = (lane: LaneLoad) => (lane.total ? Math.floor((lane.received * 100) / lane.total) : Math.floor(lane.received / 1e6));
        if (after.phase === before.phase && after.total === before.total && percent(after) === percent(before)) {
          shown[index] = after;
          return;
        }
        shown[index] = after;
        const next = [...shown];
        setState((previous) => ({ ...previous, progress: next }));
      };
      const [a, b, source] = await Promise.all(
        lanes.map(({ label, audio, name }, index) => fetchAndDecode(context, audio, label, name, reportFor(index))),
      );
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
