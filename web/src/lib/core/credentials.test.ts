import { describe, expect, it } from "vitest";
import { addressToken, addressWithoutToken, chooseToken, TOKEN_HEADER, withToken } from "./credentials";

const TOKEN = "00112233445566778899aabbccddeeff";

describe("addressWithoutToken", () => {
  it.each([
    { name: "the printed address", pathname: "/", search: `?token=${TOKEN}`, bare: "/" },
    { name: "token as a later piece", pathname: "/", search: "?view=1&token=x", bare: "/" },
    { name: "empty token piece", pathname: "/", search: "?token=", bare: "/" },
    { name: "another path", pathname: "/index.html", search: "?token=x", bare: "/index.html" },
    { name: "no query", pathname: "/", search: "", bare: null },
    { name: "empty query", pathname: "/", search: "?", bare: null },
    { name: "a piece that only ends in token=", pathname: "/", search: "?xtoken=x", bare: null },
    { name: "other pieces only", pathname: "/", search: "?view=1&tokens=2", bare: null },
  ])("$name", ({ pathname, search, bare }) => {
    expect(addressWithoutToken(pathname, search)).toBe(bare);
  });
});

describe("chooseToken", () => {
  it.each([
    { name: "the printed address in a fresh tab", search: `?token=${TOKEN}`, stored: null, token: TOKEN },
    { name: "a reload, the token kept by the tab", search: "", stored: TOKEN, token: TOKEN },
    { name: "a new run's address in a tab that kept the last run's", search: "?token=new", stored: TOKEN, token: "new" },
    { name: "only the first token piece counts", search: "?token=first&token=second", stored: null, token: "first" },
    { name: "token as a later piece", search: "?view=1&token=x", stored: null, token: "x" },
    { name: "an empty token piece leaves the kept one", search: "?token=", stored: TOKEN, token: TOKEN },
    { name: "a piece that only ends in token=", search: "?xtoken=x", stored: null, token: null },
    { name: "nothing anywhere", search: "", stored: null, token: null },
    { name: "an empty kept token", search: "", stored: "", token: null },
  ])("$name", ({ search, stored, token }) => {
    expect(chooseToken(search, stored)).toBe(token);
    if (token !== null && search.includes(`token=${token}`)) expect(addressToken(search)).toBe(token);
  });
});

describe("withToken", () => {
  const sent = (token: string | null, init?: RequestInit) => {
    let seen: RequestInit | undefined;
    const send = withToken(token, async (_path, request) => {
      seen = request;
      return new Response(null, { status: 204 });
    });
    void send("/session", init);
    return new Headers(seen?.headers);
  };

  it.each<{ name: string; init: RequestInit | undefined; expected: Record<string, string> }>([
    { name: "a bare request", init: undefined, expected: { [TOKEN_HEADER.toLowerCase()]: TOKEN } },
    {
      name: "a request with headers of its own",
      init: { method: "POST", headers: { "Content-Type": "application/json" } },
      expected: { "content-type": "application/json", [TOKEN_HEADER.toLowerCase()]: TOKEN },
    },
    {
      name: "a request that names another token",
      init: { headers: { [TOKEN_HEADER]: "other" } },
      expected: { [TOKEN_HEADER.toLowerCase()]: TOKEN },
    },
  ])("$name carries the token", ({ init, expected }) => {
    expect(Object.fromEntries(sent(TOKEN, init).entries())).toEqual(expected);
  });

  it("sends nothing of its own without a token", () => {
    expect([...sent(null).entries()]).toEqual([]);
  });

  it("keeps the request's other options", async () => {
    let seen: RequestInit | undefined;
    await withToken(TOKEN, async (_path, request) => {
      seen = request;
      return new Response(null);
    })("/record", { method: "POST", body: "{}", priority: "high" });
    expect(seen).toMatchObject({ method: "POST", body: "{}", priority: "high" });
  });
});
