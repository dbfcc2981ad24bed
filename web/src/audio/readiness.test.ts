import { describe, expect, it } from "vitest";
import type { EngineCommand } from "../lib/engine/mixer";
import { Readiness } from "./readiness";

// Steps: the worker's "idle" (true) and "busy" (false) replies, the worklet's
// port connecting, and a pong of the given number.
type Step = "idle" | "busy" | "connect" | `pong ${number}`;

function run(steps: Step[]) {
  const pings: number[] = [];
  let changes = 0;
  const readiness = new Readiness({ complete: () => false }, () => changes++);
  for (const step of steps) {
    if (step === "idle" || step === "busy") readiness.workerIdle(step === "idle");
    else if (step === "connect") readiness.connect((command: EngineCommand) => command.type === "ping" && pings.push(command.seq));
    else readiness.pong({ type: "pong", seq: Number(step.split(" ")[1]), underruns: 0 });
  }
  return { ready: readiness.pagesReady(), pings, changes };
}

describe("Readiness of the pages on the audio thread", () => {
  it.each<[string, Step[], boolean, number[]]>([
    ["idle, then the pong of its ping", ["connect", "idle", "pong 1"], true, [1]],
    ["idle before the worklet exists: pinged as it connects", ["idle", "connect", "pong 1"], true, [1]],
    ["idle, then busy again before the worklet exists: no ping", ["idle", "busy", "connect"], false, []],
    ["the pong of an older ping", ["connect", "idle", "busy", "idle", "pong 1"], false, [1, 2]],
    ["the benchmark's own pong, which asks for the underruns", ["connect", "idle", "pong -1"], false, [1]],
    ["busy again once ready", ["connect", "idle", "pong 1", "busy"], false, [1]],
  ])("%s", (_name, steps, ready, pings) => {
    const result = run(steps);
    expect([result.ready, result.pings]).toEqual([ready, pings]);
  });

  it("tells of each reply and of the pong that makes the pages ready", () => {
    expect(run(["connect", "idle", "pong 1", "busy"]).changes).toBe(3);
  });

  it("asks the pictures whether they are complete", () => {
    let complete = false;
    const readiness = new Readiness({ complete: () => complete }, () => {});
    expect(readiness.picturesDone()).toBe(false);
    complete = true;
    expect(readiness.picturesDone()).toBe(true);
  });
});
