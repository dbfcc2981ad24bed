// What the listener does during one ABX trial: how long each of A, B and X
// played, and how often they switched among them. Fed with the engine's live
// label and whether it plays, each time either changes; read when the trial
// is answered.
//   startListening(now, live, playing) -> the state at a trial's start
//   observe(state, now, live, playing) -> the state after a change
//   listened(state, now)               -> {listened_ms, switches} up to now

import type { AbxChoice } from "./abx";
import type { TrialBehaviour } from "./abx";

export interface Listening {
  ms: { A: number; B: number; X: number };
  switches: number;
  // What plays now (null when something else, or nothing, plays) and since when.
  playing: AbxChoice | null;
  since: number;
  // The last of A, B and X that was live, to count a switch only between them.
  last: AbxChoice | null;
}

const choiceOf = (live: string): AbxChoice | null => (live === "A" || live === "B" || live === "X" ? live : null);

export function startListening(now: number, live: string, playing: boolean): Listening {
  const choice = choiceOf(live);
  return { ms: { A: 0, B: 0, X: 0 }, switches: 0, playing: playing ? choice : null, since: now, last: choice };
}

function settled(state: Listening, now: number): Listening["ms"] {
  if (state.playing === null) return state.ms;
  return { ...state.ms, [state.playing]: state.ms[state.playing] + Math.max(0, now - state.since) };
}

export function observe(state: Listening, now: number, live: string, playing: boolean): Listening {
  const choice = choiceOf(live);
  const switched = choice !== null && state.last !== null && choice !== state.last;
  return {
    ms: settled(state, now),
    switches: state.switches + (switched ? 1 : 0),
    playing: playing ? choice : null,
    since: now,
    last: choice ?? state.last,
  };
}

export function listened(state: Listening, now: number): Pick<TrialBehaviour, "listened_ms" | "switches"> {
  const ms = settled(state, now);
  return { listened_ms: { A: Math.round(ms.A), B: Math.round(ms.B), X: Math.round(ms.X) }, switches: state.switches };
}
