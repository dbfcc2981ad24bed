import { describe, expect, it } from "vitest";
import { addObservation, composerText, deleteObservation, editObservation, emptyLedger, makeObservation, redo, undo, type Ledger } from "./ledger";

const pin = (id: string, region: { start: number; end: number } | null = null) =>
  makeObservation({ id, at: "2024-05-01T10:00:00.000Z", position: 1, candidate: "A", text: "", region });

const texts = (ledger: Ledger) => ledger.observations.map((o) => `${o.id}:${o.text}`);
const depth = (ledger: Ledger) => [ledger.past.length, ledger.future.length];

describe("ledger steps", () => {
  const three = [pin("1"), pin("2"), pin("3")].reduce(addObservation, emptyLedger);

  it.each<[string, (l: Ledger) => Ledger, string[], number[]]>([
    ["three pins", (l) => l, ["1:", "2:", "3:"], [3, 0]],
    ["three pins then undo", undo, ["1:", "2:"], [2, 1]],
    ["undo then redo", (l) => redo(undo(l)), ["1:", "2:", "3:"], [3, 0]],
    ["a new pin after undo empties redo", (l) => addObservation(undo(l), pin("4")), ["1:", "2:", "4:"], [3, 0]],
    ["an edit", (l) => editObservation(l, "2", "hiss"), ["1:", "2:hiss", "3:"], [4, 0]],
    ["an edit without change is a step", (l) => editObservation(l, "2", ""), ["1:", "2:", "3:"], [4, 0]],
    ["a delete", (l) => deleteObservation(l, "1"), ["2:", "3:"], [4, 0]],
    ["undoing a delete", (l) => undo(deleteObservation(l, "1")), ["1:", "2:", "3:"], [3, 1]],
    ["undo past the start", (l) => undo(undo(undo(undo(l)))), [], [0, 3]],
    ["redo with nothing undone", redo, ["1:", "2:", "3:"], [3, 0]],
  ])("%s", (_name, operate, expected, pastAndFuture) => {
    const ledger = operate(three);
    expect(texts(ledger)).toEqual(expected);
    expect(depth(ledger)).toEqual(pastAndFuture);
  });

  it.each([
    [null, null],
    [{ start: 1, end: 2 }, 0],
  ])("a pin with region %j gets loop %s", (region, loop) => {
    expect(pin("1", region).loop).toBe(loop);
  });

  it.each([
    ["  hiss at 3s ", "hiss at 3s"],
    ["   ", null],
    ["", null],
  ])("composer text %j pins %j", (text, pinned) => {
    expect(composerText(text)).toBe(pinned);
  });
});
