import { afterEach, describe, expect, it, vi } from "vitest";
import { keepToken, programFetch } from "./credentials";
import { fetchRange } from "./pageFetch";
import { FakeProgram } from "../../test/fakeProgram";

afterEach(() => vi.unstubAllGlobals());

// The token header of every request the worker made, in order.
function tokensSent(fetch: ReturnType<typeof vi.fn>): (string | null)[] {
  return fetch.mock.calls.map(([, init]) => new Headers((init as RequestInit | undefined)?.headers).get("X-Quellmark-Token"));
}

describe("the worker's requests", () => {
  it("carry the token the page told it, from the moment it was told", async () => {
    const program = new FakeProgram({ "/audio/a": { frames: 100, channels: 2 } });
    const fetch = vi.fn(program.fetch);
    vi.stubGlobal("fetch", fetch);
    await programFetch("/session");
    keepToken("first");
    await fetchRange("/audio/a", 0, 4);
    keepToken("second");
    await fetchRange("/audio/a", 4, 4, undefined, "high");
    expect(tokensSent(fetch)).toEqual([null, "first", "second"]);
    // The page's own options go along unchanged.
    expect(fetch.mock.calls[2][1]).toMatchObject({ priority: "high" });
  });
});
