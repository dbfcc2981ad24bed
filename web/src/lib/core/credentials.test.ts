import { describe, expect, it } from "vitest";
import { addressWithoutToken } from "./address";

describe("addressWithoutToken", () => {
  it.each([
    { name: "the printed address", pathname: "/", search: "?token=00112233445566778899aabbccddeeff", bare: "/" },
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
