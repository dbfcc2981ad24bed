import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { lostServerText, requestFailed, watchServer } from "./serverWatch";

describe("server watch", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("names the port to start again with", () => {
    expect(lostServerText("8123")).toBe(
      "quellmark-compare has stopped. Start it again with `--port 8123` and open the address it prints in this tab: your notes will be restored.",
    );
  });

  it.each([
    ["a check that finds nothing answering", () => Promise.resolve(false), 1],
    ["a check whose request fails", () => Promise.reject(new TypeError("Failed to fetch")), 1],
    ["a check that is answered", () => Promise.resolve(true), 0],
  ])("reports %s as lost once", async (_name, probe, expected) => {
    const onLost = vi.fn();
    const watch = watchServer(probe, onLost, 3000);
    for (let i = 0; i < 3; i++) await vi.advanceTimersByTimeAsync(3000);
    expect(onLost).toHaveBeenCalledTimes(expected);
    watch.stop();
  });

  it("checks at once after a failed request, not only on the period", async () => {
    let alive = true;
    const probe = vi.fn(() => Promise.resolve(alive));
    const onLost = vi.fn();
    const watch = watchServer(probe, onLost, 3000);
    alive = false;
    requestFailed();
    await vi.advanceTimersByTimeAsync(0);
    expect(onLost).toHaveBeenCalledTimes(1);
    // A stopped watch no longer checks.
    requestFailed();
    await vi.advanceTimersByTimeAsync(9000);
    expect(probe).toHaveBeenCalledTimes(1);
    watch.stop();
  });
});
