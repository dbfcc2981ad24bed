import { describe, expect, it } from "vitest";
import { laneKeyAction } from "./laneKeys";

const press = (key: string, extra: Partial<{ shiftKey: boolean; ctrlKey: boolean; altKey: boolean; repeat: boolean }> = {}) => ({
  key,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...extra,
});

const running = { abxPanelOpen: true, abxRunning: true, differenceAvailable: false };
const open = { abxPanelOpen: true, abxRunning: false, differenceAvailable: true };
const closed = { abxPanelOpen: false, abxRunning: true, differenceAvailable: true };

describe("laneKeyAction", () => {
  it.each([
    ["a", running, "playA"],
    ["A", running, "playA"],
    ["b", running, "playB"],
    ["B", running, "playB"],
    ["c", running, "playX"],
    ["C", running, "playX"],
    ["1", running, "answerA"],
    ["2", running, "answerB"],
    ["d", running, null],
    ["c", open, null],
    ["1", open, null],
    ["a", open, "playA"],
    ["d", open, "selectDifference"],
    ["D", open, "selectDifference"],
    ["a", closed, null],
    ["1", closed, null],
    ["d", closed, "selectDifference"],
    ["x", running, null],
    ["3", running, null],
    ["Enter", running, null],
  ])("%s -> %s", (key, context, action) => {
    expect(laneKeyAction(press(key), context)).toBe(action);
  });

  it.each([
    ["with Ctrl", press("a", { ctrlKey: true })],
    ["with Alt", press("1", { altKey: true })],
    ["held down", press("1", { repeat: true })],
  ])("ignores a key %s", (_name, event) => {
    expect(laneKeyAction(event, running)).toBeNull();
  });

  it("takes Shift with a letter as the same letter", () => {
    expect(laneKeyAction(press("C", { shiftKey: true }), running)).toBe("playX");
  });
});
