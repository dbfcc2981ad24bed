import { downmixNotices } from "../audio/engineContext";
import { useEffect, useRef, useState } from "react";
import type { PlaybackEngine } from "../audio/playbackEngine";
import { EMPTY_VIEWS, LANE_IDS, LaneFailure, type LaneSource, type Playback } from "../audio/engineSetup";
import { samplesAtGain, spectrogramAtGain } from "../lib/views/pictureGain";
import type { SpectrogramAsk } from "../lib/views/lanePicture";
import type { CandidatePair, SessionDocument } from "../lib/core/session";
import type { LaneLabel } from "../lib/core/lanes";
import type { LanePicture } from "../lib/views/lanePicture";
import { deviceRateNotice, rateDifferenceLines, resampledText } from "../lib/core/pcmFormat";
import { sessionLanes, type SessionLoad } from "./sessionLoad";

const HIDDEN_TAB_START_MS = 1000;

export interface Loaded {
  engine: PlaybackEngine;
  playback: Playback;
  pair: CandidatePair;
  pictures: Partial<Record<LaneLabel, LanePicture>>;
  // Bumped whenever pictures or the pages behind zoomed pictures arrive.
  picturesVersion: number;
  // "Playing at 44.1 kHz; the output device runs at 48 kHz", and one
  // "B 48 kHz → 44.1 kHz" per resampled lane.
  rateNotices: string[];
  // Per lane heard through a stereo downmix: "5.1 → stereo downmix".
  downmixNotes: Partial<Record<LaneLabel, string>>;
}

export interface BootstrapState {
  session: SessionDocument | null;
  loaded: Loaded | null;
  error: string | null;
}

// A lane's picture as far as the background pass has got, at the gain it
// is drawn at (the picture store keeps its views and blocks at that gain).
export function lanePicture(playback: Playback, label: LaneLabel, gain = 1): LanePicture | undefined {
  const format = playback.formats[label];
  if (!format) return undefined;
  const state = playback.pictures.get(label);
  return {
    views: state?.views ?? EMPTY_VIEWS,
    sampleRate: format.rate,
    duration: format.laneFrames / format.rate,
    offset: 0,
    polarity: 1,
    source: state
      ? {
          pyramid: state.pyramid,
          samples: (from, to) => {
            const found = playback.samples(label, from, to);
            return found && { base: found.base, data: samplesAtGain(found.data, gain) };
          },
          spectrogram: (ask) => {
            const { exact, standIn } = playback.analysis.spectrogram(spectrogramKey(label, ask), { lane: LANE_IDS[label] }, format.rate, ask);
            return { exact: exact && spectrogramAtGain(exact, gain), standIn: standIn && spectrogramAtGain(standIn, gain) };
          },
        }
      : null,
  };
}

// Displays of different sizes or axes keep their own spectrograms; a newer
// ask replaces an older one only for the same display.
export function spectrogramKey(name: string, ask: SpectrogramAsk): string {
  return `${name}:${ask.columns}:${ask.rows}:${ask.scale}`;
}

function picturesOf(playback: Playback, lanes: readonly LaneSource[]): Loaded["pictures"] {
  const pictures: Loaded["pictures"] = {};
  for (const { label, pictureGain } of lanes) pictures[label] = lanePicture(playback, label, pictureGain);
  return pictures;
}

// Follows the session load that the page's module began (the document,
// then the first page of every lane, which tells its format, the audio
// context at lane A's rate and the engine). The workbench shows as soon as
// the engine exists; the pictures fill in behind it. The first failure
// stops everything and becomes the load error; a document that was already
// read stays, so its notices remain visible.
export function useBootstrap(load: SessionLoad): BootstrapState {
  const [state, setState] = useState<BootstrapState>({ session: null, loaded: null, error: null });
  const started = useRef(false);

  useEffect(() => {
    // Strict mode runs mount effects twice; the session must load only once.
    if (started.current) return;
    started.current = true;
    (async () => {
      const session = await load.session;
      const lanes = sessionLanes(session)?.lanes ?? [];
      const labels = lanes.map(({ label }) => label);
      setState((previous) => ({ ...previous, session }));
      const { playback, pair } = await load.engine;
      const engine = playback.engine;
      const noticesOfRates = () => {
        const notices: string[] = [];
        const deviceNotice = deviceRateNotice(playback.context.sampleRate, playback.deviceRate);
        if (deviceNotice) notices.push(deviceNotice);
        for (const label of labels) {
          const text = resampledText(label, playback.formats[label]!);
          if (text) notices.push(text);
        }
        const { A, B } = playback.formats;
        notices.push(...rateDifferenceLines(playback.formats, A !== undefined && A.channels === B?.channels));
        return notices;
      };
      const rateNotices = noticesOfRates();
      const downmixNotes = downmixNotices(playback.context, labels.map((label) => ({ label })), playback.formats);
      // The device's rate is read just after the engine starts; the notices
      // and the output meter's line then say it.
      void playback.deviceRateKnown.then(() => {
        const notices = noticesOfRates();
        setState((previous) => (previous.loaded ? { ...previous, loaded: { ...previous.loaded, rateNotices: notices } } : previous));
      });
      // Pictures arrive often; the page redraws at most once a frame.
      let scheduled = false;
      playback.on("pictures", () => {
        if (scheduled) return;
        scheduled = true;
        requestAnimationFrame(() => {
          scheduled = false;
          setState((previous) =>
            previous.loaded
              ? { ...previous, loaded: { ...previous.loaded, pictures: picturesOf(playback, lanes), picturesVersion: previous.loaded.picturesVersion + 1 } }
              : previous,
          );
        });
      });
      playback.on("failure", (text) => setState((previous) => ({ ...previous, error: text })));
      const pictures = picturesOf(playback, lanes);
      setState((previous) => ({ ...previous, loaded: { engine, playback, pair, pictures, picturesVersion: 0, rateNotices, downmixNotes } }));
    })().catch((error: unknown) => {
      const text = error instanceof LaneFailure ? error.message : String(error);
      setState((previous) => ({ ...previous, error: text }));
    });
  }, [load]);

  // The background pass would take the cores that the workbench's first
  // frame needs (on two busy cores that frame took 370 ms of wall time for
  // 74 ms of its own work while the pass and its pages were being made), so
  // it starts once that frame is painted (or after a second, in a tab that
  // paints no frames while hidden).
  const shownPlayback = state.loaded?.playback;
  useEffect(() => {
    if (!shownPlayback) return;
    const start = () => shownPlayback.startPictures();
    let painted: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      painted = setTimeout(start, 0);
    });
    const hidden = setTimeout(start, HIDDEN_TAB_START_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(painted);
      clearTimeout(hidden);
    };
  }, [shownPlayback]);

  return state;
}
