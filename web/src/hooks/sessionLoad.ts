// The part of the session load that needs no React: begun by the page's
// module before its first render, on what `startEarly` set going before
// the page's code was even evaluated (the document, the page worker, the
// browser's audio output, the first pages and the context), while React
// renders the loading notice (which cost about 150 ms of a fresh page's
// time before the first effect could start anything).
//   beginSessionLoad(early) -> SessionLoad, whose promises reject with the load error

import { startPlayback, type LaneSource, type Playback } from "../audio/engineSetup";
import { documentLanes, type EarlyStart } from "../audio/earlyStart";
import { addressWithoutToken } from "../lib/core/address";
import { laneGains } from "../lib/session/gains";
import { programFigures } from "../lib/dsp/integratedLoudness";
import { pairCandidates, type CandidatePair, type SessionDocument } from "../lib/core/session";

export interface StartedEngine {
  playback: Playback;
  pair: CandidatePair;
}

export interface SessionLoad {
  // The document as read; rejects with "session {status}".
  session: Promise<SessionDocument>;
  // The engine once its lanes' formats are known and its context runs;
  // rejects with the first failure, the document's included.
  engine: Promise<StartedEngine>;
}

// The lanes in order, A, B and SRC when the session has one; null when
// the document lacks candidate A or B.
export function sessionLanes(session: SessionDocument): { pair: CandidatePair; lanes: LaneSource[] } | null {
  const pair = pairCandidates(session);
  const named = documentLanes(session);
  if (!pair || !named) return null;
  // The page measures a lane's integrated loudness only where the
  // document gives none.
  const given = programFigures(session.loudness_match, undefined);
  // A blind session draws its lanes as heard, so no picture shows which
  // lane the loudness match attenuated.
  const gains = laneGains(session.loudness_match);
  return {
    pair,
    lanes: named.map((lane) => ({
      ...lane,
      measureLoudness: given[lane.label] === undefined,
      pictureGain: session.blind === true ? gains[lane.label] : 1,
    })),
  };
}

export function beginSessionLoad(early: EarlyStart): SessionLoad {
  const session = early.response.then(async (answer) => {
    if (!answer.ok) throw new Error(`session ${answer.status}`);
    // The session came by the cookie alone, so the token can leave the
    // address bar; a reload is admitted by the cookie too.
    const bare = addressWithoutToken(window.location.pathname, window.location.search);
    if (bare !== null) window.history.replaceState(window.history.state, "", bare);
    return (await early.document)!;
  });
  const engine = session.then(async (document) => {
    const paired = sessionLanes(document);
    if (!paired) throw new Error("session is missing candidate A or B");
    const { pair, lanes } = paired;
    const playback = await startPlayback(lanes, laneGains(document.loudness_match), early);
    return { playback, pair };
  });
  // The page's hook reports the failures once it runs; until then they
  // are not unhandled.
  session.catch(() => {});
  engine.catch(() => {});
  return { session, engine };
}
