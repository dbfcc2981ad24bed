import { describe, expect, it } from "vitest";
import {
  abxBody,
  answerTrial,
  binomialTail,
  clampTarget,
  drawIndex,
  drawX,
  endRun,
  formatPValue,
  formatScore,
  runScore,
  startRun,
  type RandomSource,
} from "./abx";

// Hands out the given 32-bit words in order and counts how many were drawn.
function scripted(words: number[]): RandomSource & { drawn: number } {
  const source = ((array: Uint32Array) => {
    for (let i = 0; i < array.length; i++) {
      if (source.drawn >= words.length) throw new Error("script exhausted");
      array[i] = words[source.drawn++];
    }
    return array;
  }) as RandomSource & { drawn: number };
  source.drawn = 0;
  return source;
}

// A seeded generator (mulberry32) for long runs of draws.
function seeded(seed: number): RandomSource {
  let a = seed >>> 0;
  return (array) => {
    for (let i = 0; i < array.length; i++) {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      array[i] = (t ^ (t >>> 14)) >>> 0;
    }
    return array;
  };
}

describe("binomialTail", () => {
  it.each([
    [8, 8, 0.00390625],
    [12, 16, 0.0384063720703125],
    [0, 0, 1],
    [9, 16, 0.4018096923828125],
    [5, 8, 0.36328125],
    [0, 16, 1],
    [17, 16, 0],
    [500, 1000, 0.5126125090891804],
    [501, 1000, 0.4873874909108196],
    // 2^-1000: tiny but a normal double, not zero.
    [1000, 1000, 9.332636185032189e-302],
  ])("P(K >= %i | n = %i) = %s", (k, n, p) => {
    expect(binomialTail(k, n)).toBe(p);
  });

  it("stays in (0, 1] beyond the exact range", () => {
    const p = binomialTail(1100, 1100);
    expect(p).toBeGreaterThanOrEqual(0);
    expect(binomialTail(600, 1200)).toBeGreaterThan(0.48);
    expect(binomialTail(600, 1200)).toBeLessThan(0.52);
  });

  it("refuses nonsense", () => {
    expect(() => binomialTail(1, -1)).toThrow(RangeError);
    expect(() => binomialTail(0.5, 4)).toThrow(RangeError);
  });
});

describe("formatting", () => {
  it.each([
    [0.0384063720703125, "p = 0.03841 (significant at 5 %)"],
    [0.00390625, "p = 0.003906 (significant at 5 %)"],
    [0.05, "p = 0.05000"],
    [0.4018096923828125, "p = 0.4018"],
    [1, "p = 1.000"],
    [9.332636185032189e-302, "p = 9.333e-302 (significant at 5 %)"],
  ])("%s -> %s", (p, text) => {
    expect(formatPValue(p)).toBe(text);
  });

  it("writes the score", () => {
    expect(formatScore(12, 16)).toBe("12 / 16 correct");
  });
});

describe("drawIndex", () => {
  it("draws again when a word falls in the biased tail", () => {
    // For three outcomes the largest fair range is 0..4294967294: the word
    // 4294967295 would favour outcome 0, so it is thrown away.
    const source = scripted([4294967295, 4294967295, 7]);
    expect(drawIndex(3, source)).toBe(1);
    expect(source.drawn).toBe(3);
  });

  it("keeps the last fair word", () => {
    const source = scripted([4294967294]);
    expect(drawIndex(3, source)).toBe(4294967294 % 3);
    expect(source.drawn).toBe(1);
  });

  it("needs one word per draw of X", () => {
    const source = scripted([0, 1, 4294967295, 4294967294]);
    expect([drawX(source), drawX(source), drawX(source), drawX(source)]).toEqual(["A", "B", "B", "A"]);
    expect(source.drawn).toBe(4);
  });

  it("is even over a seeded stream, with and without rejection", () => {
    const random = seeded(42);
    const counts = [0, 0, 0];
    for (let i = 0; i < 30000; i++) counts[drawIndex(3, random)]++;
    for (const count of counts) expect(Math.abs(count - 10000)).toBeLessThan(400);
    let a = 0;
    for (let i = 0; i < 20000; i++) if (drawX(random) === "A") a++;
    expect(Math.abs(a - 10000)).toBeLessThan(400);
  });

  it.each([0, -1, 1.5, 2 ** 33])("refuses %s outcomes", (count) => {
    expect(() => drawIndex(count, scripted([0]))).toThrow(RangeError);
  });
});

describe("a run", () => {
  it("records each trial with its X, answer and time, then ends at the target", () => {
    const random = scripted([0, 1, 1]);
    let run = startRun(3, random, 1000);
    expect(run).toMatchObject({ target: 3, x: "A", trials: [], ended: false });
    run = answerTrial(run, "A", random, 2500.4);
    expect(run.x).toBe("B");
    run = answerTrial(run, "A", random, 4000);
    run = answerTrial(run, "B", random, 4100.6);
    expect(run.ended).toBe(true);
    expect(run.trials).toEqual([
      { x: "A", answer: "A", ms: 1500 },
      { x: "B", answer: "A", ms: 1500 },
      { x: "B", answer: "B", ms: 101 },
    ]);
    expect(runScore(run.trials)).toEqual({ correct: 2, total: 3 });
    // No further draw and no further trial after the end.
    expect(answerTrial(run, "A", random, 5000)).toBe(run);
    expect(random.drawn).toBe(3);
  });

  it("ends early on request and keeps what was answered", () => {
    const random = scripted([1, 0]);
    const run = endRun(answerTrial(startRun(16, random, 0), "B", random, 10));
    expect(run.ended).toBe(true);
    expect(runScore(run.trials)).toEqual({ correct: 1, total: 1 });
    expect(abxBody(run.trials)).toEqual({ trials: [{ x: "B", answer: "B", ms: 10 }] });
  });

  it.each([
    [16, 16],
    [0, 1],
    [2.6, 3],
    [5000, 1000],
    [Number.NaN, 16],
  ])("a target of %s becomes %i", (value, target) => {
    expect(clampTarget(value)).toBe(target);
  });
});
