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
    ["tab from the page", { key: "Tab", target: { tagName: "BODY" } }, "focusComposer", true],
    ["shift tab from the page", { key: "Tab", shiftKey: true, target: { tagName: "BODY" } }, "focusComposer", true],
    ["tab from a button walks on", { key: "Tab", target: { tagName: "BUTTON" } }, null, false],
    ["shift tab from a button walks back", { key: "Tab", shiftKey: true, target: { tagName: "BUTTON" } }, null, false],
    ["tab from a checkbox walks on", { key: "Tab", target: { tagName: "INPUT", type: "checkbox" } }, null, false],
    ["tab from a focusable name walks on", { key: "Tab", target: { tagName: "SPAN" } }, null, false],
    ["[ marks the region's start", { key: "[" }, "markRegionStart", false],
    ["] marks the region's end", { key: "]" }, "markRegionEnd", false],
    ["[ on a focused button", { key: "[", target: { tagName: "BUTTON" } }, "markRegionStart", false],
    ["held ]", { key: "]", repeat: true }, "ignore", false],
    ["question mark", { key: "?" }, "toggleHelp", true],
    ["ctrl z", { key: "z", ctrlKey: true }, "undo", true],
    ["meta shift Z", { key: "Z", metaKey: true, shiftKey: true }, "redo", true],
    ["ctrl x", { key: "x", ctrlKey: true }, null, false],
    ["ctrl z while typing", { key: "z", ctrlKey: true, target: input }, null, false],
    ["alt space", { key: " ", altKey: true }, null, false],
    ["space while typing", { key: " ", target: { tagName: "TEXTAREA" } }, null, false],
    ["enter on a focused button presses it", { key: "Enter", target: { tagName: "BUTTON" } }, null, false],
    ["space on a focused button presses it", { key: " ", target: { tagName: "BUTTON" } }, null, false],
    ["enter on an element in the role of a button presses it", { key: "Enter", target: { tagName: "SPAN", getAttribute: (name: string) => (name === "role" ? "button" : null) } }, null, false],
    ["enter on a focusable name pins", { key: "Enter", target: { tagName: "SPAN", getAttribute: () => null } }, "pinLive", true],
    ["x on a focused button", { key: "x", target: { tagName: "BUTTON" } }, "toggleSwitch", false],
    ["space on a checkbox plays", { key: " ", target: { tagName: "INPUT", type: "checkbox" } }, "togglePlay", true],
    ["r on a checkbox", { key: "r", target: { tagName: "INPUT", type: "checkbox" } }, "toggleLoop", false],
    ["space in a text input", { key: " ", target: { tagName: "INPUT", type: "text" } }, null, false],
    ["space in an editable element", { key: " ", target: { tagName: "DIV", isContentEditable: true } }, null, false],
    ["held space", { key: " ", repeat: true }, "ignore", true],
    ["held enter", { key: "Enter", repeat: true }, "ignore", true],
    ["held r", { key: "r", repeat: true }, "ignore", false],
    ["held arrow steps again", { key: "ArrowRight", repeat: true }, "stepForward", true],
    ["held minus steps again", { key: "-", repeat: true }, "stepBack", true],
    ["an unmapped key", { key: "q" }, null, false],
    ["an inherited name", { key: "toString" }, null, false],
  ])("%s", (_name, event, action, preventDefault) => {
    const decision = keyAction({ ...plain, key: "", ...event });
    expect(decision).toEqual(action === null ? null : { action, preventDefault });
  });
});

describe("keyAction with a dialog open", () => {
  it.each<[string, "help" | "modal", Partial<KeyEventLike>, string | null]>([
    ["help: ? closes it", "help", { key: "?" }, "toggleHelp"],
    ["help: space does nothing", "help", { key: " " }, null],
    ["help: ctrl z does nothing", "help", { key: "z", ctrlKey: true }, null],
    ["help: tab stays with the dialog", "help", { key: "Tab" }, null],
    ["verdict: ? does nothing", "modal", { key: "?" }, null],
    ["verdict: enter does nothing", "modal", { key: "Enter" }, null],
  ])("%s", (_name, dialog, event, action) => {
    const decision = keyAction({ ...plain, key: "", ...event }, dialog);
    expect(decision?.action ?? null).toBe(action);
  });
});
