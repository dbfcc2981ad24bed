import { describe, expect, it } from "vitest";
import { keyAction, type KeyEventLike } from "./keymap";

const plain = { ctrlKey: false, metaKey: false, altKey: false, shiftKey: false };
const input = { tagName: "INPUT" };

describe("keyAction", () => {
  it.each<[string, Partial<KeyEventLike>, string | null, boolean]>([
    ["space", { key: " " }, "togglePlay", true],
    ["x", { key: "X" }, "toggleSwitch", false],
    ["arrow left", { key: "ArrowLeft" }, "stepBack", true],
    ["equals", { key: "=" }, "stepForward", true],
    ["zero", { key: "0" }, "rewind", true],
    ["r", { key: "r" }, "toggleLoop", false],
    ["u", { key: "U" }, "clearRegion", false],
    ["enter", { key: "Enter" }, "pinLive", true],
    ["shift enter", { key: "Enter", shiftKey: true }, "pinBoth", true],
    ["tab", { key: "Tab" }, "focusComposer", true],
    ["question mark", { key: "?" }, "toggleHelp", true],
    ["ctrl z", { key: "z", ctrlKey: true }, "undo", true],
    ["meta shift Z", { key: "Z", metaKey: true, shiftKey: true }, "redo", true],
    ["ctrl x", { key: "x", ctrlKey: true }, null, false],
    ["ctrl z while typing", { key: "z", ctrlKey: true, target: input }, null, false],
    ["alt space", { key: " ", altKey: true }, null, false],
    ["space while typing", { key: " ", target: { tagName: "TEXTAREA" } }, null, false],
    ["enter on a button", { key: "Enter", target: { tagName: "BUTTON" } }, "pinLive", true],
    ["an unmapped key", { key: "q" }, null, false],
    ["an inherited name", { key: "toString" }, null, false],
  ])("%s", (_name, event, action, preventDefault) => {
    const decision = keyAction({ ...plain, key: "", ...event });
    expect(decision).toEqual(action === null ? null : { action, preventDefault });
  });
});
