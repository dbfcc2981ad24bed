import { describe, expect, it } from "vitest";
import { listened, observe, startListening } from "./abxListening";

describe("listening in a trial", () => {
  it.each([
    ["X alone", [], 5000, { A: 0, B: 0, X: 5000 }, 0],
    ["X then A then X, playing throughout", [[1000, "A", true], [2500, "X", true]], 4000, { A: 1500, B: 0, X: 2500 }, 2],
    ["a pause is not listening", [[1000, "X", false], [3000, "X", true]], 3500, { A: 0, B: 0, X: 1500 }, 0],
    ["SRC between A and B counts no switch and no time", [[1000, "SRC", true], [2000, "B", true]], 2500, { A: 0, B: 500, X: 1000 }, 1],
  ] as const)("%s", (_name, changes, end, ms, switches) => {
    let state = startListening(0, "X", true);
    for (const [at, live, playing] of changes) state = observe(state, at, live, playing);
    expect(listened(state, end)).toEqual({ listened_ms: ms, switches });
  });

  it("a trial that starts paused on A counts from the first play", () => {
    let state = startListening(0, "A", false);
    state = observe(state, 400, "A", true);
    expect(listened(state, 1000)).toEqual({ listened_ms: { A: 600, B: 0, X: 0 }, switches: 0 });
  });
});
