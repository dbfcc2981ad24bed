import { describe, expect, it } from "vitest";
import { BodyCollector, contentLength, laneLoadText } from "./loadProgress";
import type { LaneLoad } from "./loadProgress";

describe("contentLength", () => {
  it.each([
    ["29200000", 29200000],
    [" 12 ", 12],
    ["0", 0],
    [null, null],
    ["", null],
    ["-1", null],
    ["1e6", null],
    ["12, 12", null],
    ["99999999999999999999", null],
  ])("%j -> %j", (header, expected) => {
    expect(contentLength(header)).toBe(expected);
  });
});

describe("laneLoadText", () => {
  const lane = (phase: LaneLoad["phase"], received: number, total: number | null): LaneLoad => ({
    label: "B",
    phase,
    received,
    total,
  });
  it.each([
    [lane("fetching", 0, 29_200_000), "B  0%  (0.0 of 29.2 MB)"],
    [lane("fetching", 18_396_000, 29_200_000), "B  63%  (18.4 of 29.2 MB)"],
    [lane("fetching", 30_000_000, 29_200_000), "B  100%  (30.0 of 29.2 MB)"],
    [lane("fetching", 5_000_000, null), "B  5.0 MB"],
    [lane("fetching", 0, 0), "B  0.0 MB"],
    [lane("decoding", 29_200_000, 29_200_000), "B  decoding…"],
    [lane("ready", 29_200_000, 29_200_000), "B  ready"],
  ])("%j -> %s", (state, text) => {
    expect(laneLoadText(state)).toBe(text);
  });
});

describe("BodyCollector", () => {
  const chunks = [new Uint8Array([1, 2, 3]), new Uint8Array([]), new Uint8Array([4, 5])];
  it.each([
    ["declared exactly", 5],
    ["declared short", 2],
    ["declared long", 9],
    ["not declared", null],
    ["declared empty", 0],
  ])("keeps every byte in order when %s", (_name, declared) => {
    const body = new BodyCollector(declared);
    for (const chunk of chunks) body.add(chunk);
    expect(body.received).toBe(5);
    const result = body.result();
    expect(result.byteLength).toBe(5);
    expect([...new Uint8Array(result)]).toEqual([1, 2, 3, 4, 5]);
  });
});
