import { describe, expect, it } from "vitest";
import { PlayheadClock } from "./playheadClock";

describe("PlayheadClock", () => {
  it("tells its listeners only when the position moved, and not once they left", () => {
    let position = 0;
    const clock = new PlayheadClock(() => position);
    const heard: number[] = [];
    const leave = clock.subscribe(() => heard.push(clock.snapshot()));
    clock.update();
    position = 1.5;
    clock.update();
    clock.update();
    position = 2;
    clock.update();
    leave();
    position = 3;
    clock.update();
    expect(heard).toEqual([1.5, 2]);
    expect(clock.snapshot()).toBe(3);
  });
});
