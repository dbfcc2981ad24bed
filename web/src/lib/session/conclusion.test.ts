import { describe, expect, it } from "vitest";
import { buildConclusionBody, conclusionResult, defaultDraft, isDraftComplete, toMilliseconds, type SavedVerdict, type VerdictDraft } from "./conclusion";
import { makeObservation } from "./ledger";
import type { Candidate } from "../core/lanes";
import type { Region } from "../core/playhead";

const at = "2024-05-01T10:00:00.000Z";
const region = { start: 1.5, end: 4.0004 };

function observation(candidate: Candidate, position: number | null, pinnedRegion: Region | null = region, text = "") {
  return makeObservation({ id: "id-1", at, position, candidate, text, region: pinnedRegion });
}

function saved(verdict: Partial<VerdictDraft>, context = ""): SavedVerdict {
  return { verdict: { ...defaultDraft, ...verdict }, context };
}

describe("toMilliseconds", () => {
  it.each([
    [12.3456, 12346],
    [0.0005, 1],
    [0.0004, 0],
    [7.25, 7250],
  ])("%s s -> %i ms", (seconds, ms) => {
    expect(toMilliseconds(seconds)).toBe(ms);
  });
});

describe("buildConclusionBody", () => {
  it("writes the members in order, trimmed, with the loop and the context", () => {
    const body = buildConclusionBody(
      saved({ preference: "B", confidence: 4, criterion: " clarity ", summary: "B is cleaner" }, " release check "),
      [observation("B", 12.3456, region, " sibilance ")],
      region,
    );
    expect(JSON.stringify(body)).toBe(
      '{"result":{"preference":"B","confidence":4,"criterion":"clarity","summary":"B is cleaner"},' +
        `"observations":[{"at":"${at}","text":" sibilance ","position_ms":12346,"candidate":"B","loop":0}],` +
        '"loops":[{"start_ms":1500,"end_ms":4000}],"context":"release check"}',
    );
  });

  it.each<[string, Partial<VerdictDraft>, object]>([
    ["no preference drops the confidence", { preference: "none", confidence: 4 }, { preference: null }],
    ["a whitespace-only criterion is omitted", { preference: "A", confidence: 2, criterion: "   " }, { preference: "A", confidence: 2 }],
    ["an empty summary is omitted", { preference: "A", confidence: 5, summary: "" }, { preference: "A", confidence: 5 }],
  ])("result: %s", (_name, verdict, result) => {
    expect(buildConclusionBody(saved(verdict, "  "), [], null)).toEqual({ result, observations: [], loops: [] });
  });

  it.each<[string, Candidate, number | null, object]>([
    ["a pin on A", "A", 2, { position_ms: 2000, candidate: "A" }],
    ["a pin on both", "both", 2, { position_ms: 2000 }],
    ["a pin while SRC was live", null, 2, { position_ms: 2000 }],
    ["a pin without a position", "B", null, { candidate: "B" }],
  ])("observation: %s", (_name, candidate, position, members) => {
    const body = buildConclusionBody(saved({ preference: "none" }), [observation(candidate, position, null)], null);
    expect(body.observations).toEqual([{ at, text: "", ...members }]);
  });

  it.each([
    ["pinned in the region sent", region, region, { loop: 0 }],
    ["pinned in a region since moved", { start: 1, end: 2 }, region, {}],
    ["pinned in a region since cleared", region, null, {}],
    ["pinned without a region", null, region, {}],
  ])("loop index of an observation %s", (_name, pinnedRegion, current, members) => {
    const body = buildConclusionBody(saved({ preference: "none" }), [observation("A", 1, pinnedRegion)], current);
    expect(body.observations).toEqual([{ at, text: "", position_ms: 1000, candidate: "A", ...members }]);
  });

  it("sends a region that does not loop as the single loop", () => {
    expect(buildConclusionBody(saved({ preference: "none" }), [], { start: 0, end: 12.3456 }).loops).toEqual([
      { start_ms: 0, end_ms: 12346 },
    ]);
  });
});

describe("verdict draft", () => {
  it.each<[Partial<VerdictDraft>, boolean]>([
    [{}, false],
    [{ preference: "none" }, true],
    [{ preference: "B" }, false],
    [{ preference: "B", confidence: 3 }, true],
  ])("%j complete: %s", (draft, complete) => {
    expect(isDraftComplete({ ...defaultDraft, ...draft })).toBe(complete);
  });
});

describe("conclusionResult", () => {
  it.each([
    ["a success", true, 200, '{"path":"/r.json","registration":{"registered":true}}', { path: "/r.json", reveal: undefined, registration: { registered: true } }],
    ["a success with the server's ABX count", true, 200, '{"path":"/r.json","abx":{"correct":12,"total":16,"p_value":0.0384063720703125}}', { path: "/r.json", abx: { correct: 12, total: 16, p_value: 0.0384063720703125 } }],
    ["a malformed ABX count", true, 200, '{"path":"/r.json","abx":{"correct":"12"}}', { path: "/r.json" }],
    ["a refusal with its error", false, 409, '{"error":"already concluded"}', { error: "already concluded" }],
    ["a refusal that is not JSON", false, 403, "forbidden", { error: "record 403" }],
    ["a refusal without an error member", false, 500, "{}", { error: "record 500" }],
  ])("%s", (_name, ok, status, text, result) => {
    expect(conclusionResult(ok, status, text)).toEqual(result);
  });
});
