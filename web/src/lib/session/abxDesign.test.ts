import { describe, expect, it } from "vitest";
import {
  boundaryStop, boundarySummary, DEFAULT_FIXED, DEFAULT_SEQUENTIAL, decisionText, designFigures, dPrimeText,
  intervalText, powerSentence, runFigures, sameDesign, withTrials, type Boundaries, type RunFigures,
} from "./abxDesign";

const boundaries: Boundaries = { upper: [null, null, 3, 3], lower: [null, 0, 0, 2] };
const power = [
  { p1: 0.6, power: 0.1666 },
  { p1: 0.7, power: 0.4499 },
  { p1: 0.8, power: 0.7982 },
];
const mean = [{ p: 0.5, trials: 15.846 }];

describe("ABX designs", () => {
  it.each([
    [3, 3, "upper"],
    [2, 3, null],
    [0, 2, "lower"],
    [2, 4, "lower"],
    [3, 4, "upper"],
    [1, 0, null],
    [5, 5, null],
  ] as const)("%i of %i: %s", (correct, trials, expected) => {
    expect(boundaryStop(boundaries, correct, trials)).toBe(expected);
  });

  it("says what a design finds, as the server computed it", () => {
    expect(powerSentence(DEFAULT_FIXED, { design: DEFAULT_FIXED, power, mean_trials: mean })).toBe(
      "16 trials find a listener who is right 70 % of the time with probability 0.45",
    );
    expect(powerSentence(DEFAULT_SEQUENTIAL, { design: DEFAULT_SEQUENTIAL, power: [{ p1: 0.7, power: 0.6632 }], mean_trials: mean })).toBe(
      "At most 32 trials (15.8 on average for a guesser) find a listener who is right 70 % of the time with probability 0.66",
    );
    expect(boundarySummary(boundaries)).toBe(
      "Stops as significant at 3 of 3; as not significant at 0 of 2, 0 of 3; at 4, significant from 3 correct",
    );
    expect(withTrials(DEFAULT_SEQUENTIAL, 80)).toEqual({ ...DEFAULT_SEQUENTIAL, max_trials: 50 });
    // The server's copy: its members sorted, the method named.
    const written = JSON.parse('{"alpha":0.05,"kind":"sequential","max_trials":32,"method":"truncated-sprt","p1":0.7}');
    expect(sameDesign(written, DEFAULT_SEQUENTIAL)).toBe(true);
    expect(sameDesign(JSON.parse('{"alpha":0.05,"kind":"fixed","trials":16}'), DEFAULT_FIXED)).toBe(true);
    expect(sameDesign(DEFAULT_FIXED, withTrials(DEFAULT_FIXED, 15))).toBe(false);
    expect(sameDesign(DEFAULT_SEQUENTIAL, { kind: "sequential", max_trials: 32, alpha: 0.05, p1: 0.8 })).toBe(false);
  });

  it("reads only whole answers from the server", () => {
    expect(designFigures(null)).toBeNull();
    expect(designFigures({ design: DEFAULT_FIXED, power })).toBeNull();
    expect(designFigures({ design: DEFAULT_FIXED, power, mean_trials: mean, boundaries: { upper: [1.5], lower: [] } })).toBeNull();
    expect(runFigures({ design: DEFAULT_FIXED, power, mean_trials: mean })).toBeNull();
    const figures: RunFigures = {
      design: DEFAULT_FIXED, power, mean_trials: mean, decision: "significant", p: 0.0384063720703125,
      ci95: [0.4762291801038727, 0.9273379617471178], d_prime: 1.790434288894348, d_prime_ci95: [0, 3.104698429428676],
      d_prime_model: "abx-independent-observation",
    };
    expect(runFigures(figures)).toBe(figures);
    expect(decisionText(figures)).toBe("significant at α = 0.05, p = 0.03841");
    expect(intervalText(figures)).toBe("95 % CI 47.6 % – 92.7 % correct (Clopper–Pearson)");
    expect(dPrimeText(figures)).toBe("d′ 1.79 (95 % CI 0.00 – 3.10, abx-independent-observation)");
    expect(dPrimeText({ ...figures, d_prime_ci95: [1.34, null] })).toBe("d′ 1.79 (95 % CI 1.34 – ∞, abx-independent-observation)");
  });
});
