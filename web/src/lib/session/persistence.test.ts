import { afterEach, describe, expect, it, vi } from "vitest";
import {
  decodeKept, encodeKept, forgetTabToken, keepTabToken, keptTabToken, readStorage, restoredNotice, storageKey, writeStorage, type Kept,
} from "./persistence";
import { addObservation, emptyLedger, makeObservation, undo } from "./ledger";

const pin = (id: string, position: number | null) =>
  makeObservation({ id, at: "2026-01-01T00:00:00.000Z", position, candidate: "A", text: id, region: { start: 1, end: 2 } });

describe("kept state", () => {
  it("round-trips the ledger with its history, the region and the verdict", () => {
    const ledger = undo(addObservation(addObservation(emptyLedger, pin("a", 1.5)), pin("b", null)));
    const kept: Kept = {
      ledger,
      region: { start: 1, end: 2 },
      saved: { verdict: { preference: "B", confidence: 4, criterion: "air", summary: "" }, context: "why" },
    };
    expect(decodeKept(encodeKept(kept))).toEqual(kept);
  });

  it.each([
    ["nothing stored", null],
    ["not JSON", "{"],
    ["another version", JSON.stringify({ version: 2 })],
    ["a bad observation", JSON.stringify({ version: 1, ledger: { observations: [{ id: 1 }], past: [], future: [] }, region: null, saved: null })],
    ["a bad region", JSON.stringify({ version: 1, ledger: { observations: [], past: [], future: [] }, region: { start: 3, end: 1 }, saved: null })],
    ["a bad confidence", JSON.stringify({ version: 1, ledger: { observations: [], past: [], future: [] }, region: null, saved: { verdict: { preference: "A", confidence: 9, criterion: "", summary: "" }, context: "" } })],
  ])("refuses %s", (_name, text) => {
    expect(decodeKept(text)).toBeNull();
  });

  it("keys by the session's audio ids", () => {
    expect(storageKey(["/audio/a", "/audio/b"])).toMatch(/^quellmark-compare:[0-9a-f]{8}$/);
    expect(storageKey(["/audio/a", "/audio/b"])).not.toBe(storageKey(["/audio/a", "/audio/c"]));
  });

  it.each([
    [1, 0, "Restored 1 observation from this tab"],
    [3, 0, "Restored 3 observations from this tab"],
    [0, 1, "Restored 0 observations and 1 ABX run from this tab"],
    [1, 2, "Restored 1 observation and 2 ABX runs from this tab"],
  ])("announces %i observations and %i runs", (count, runs, text) => {
    expect(restoredNotice(count, runs)).toBe(text);
  });
});

describe("the tab's token", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("is kept until the conclusion forgets it, beside the notes", () => {
    const items = new Map<string, string>();
    vi.stubGlobal("window", {
      sessionStorage: {
        getItem: (key: string) => items.get(key) ?? null,
        setItem: (key: string, value: string) => void items.set(key, value),
        removeItem: (key: string) => void items.delete(key),
      },
    });
    expect(keptTabToken()).toBeNull();
    expect(keepTabToken("t0k")).toBe(true);
    expect(keptTabToken()).toBe("t0k");
    const notes = storageKey(["/audio/a", "/audio/b", ""]);
    writeStorage(notes, "{}");
    forgetTabToken();
    expect(keptTabToken()).toBeNull();
    expect(readStorage(notes)).toBe("{}");
  });

  it("is not kept where the tab has no storage", () => {
    vi.stubGlobal("window", {
      sessionStorage: {
        getItem: () => {
          throw new Error("denied");
        },
        setItem: () => {
          throw new Error("denied");
        },
      },
    });
    expect(keepTabToken("t0k")).toBe(false);
    expect(keptTabToken()).toBeNull();
  });
});
