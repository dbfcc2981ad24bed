// The access token that admits the page's requests, and the one way they
// carry it: a header, which no other page can set on a request here (an
// <audio>, <img>, form or frame cannot, nor another origin's fetch), where a
// cookie could be evicted or swollen by any page of this host.
//   TOKEN_HEADER                  the header's name
//   addressToken(search)          the token the printed address carries, or null
//   addressWithoutToken(path, search) the bare path to show instead, or null when there is no token piece
//   chooseToken(search, stored)   the address's token, else the one this tab kept
//   withToken(token, send?)       a fetch whose every request carries the token

export const TOKEN_HEADER = "X-Quellmark-Token";

// The first '&'-separated query piece that begins with "token=", as the
// program prints it.
function tokenPiece(search: string): string | undefined {
  const query = search.startsWith("?") ? search.slice(1) : search;
  return query.split("&").find((piece) => piece.startsWith("token="));
}

// The piece's rest; null when there is no piece or it is empty.
export function addressToken(search: string): string | null {
  const token = tokenPiece(search)?.slice("token=".length);
  return token ? token : null;
}

// Once the page has the token, the address need not show it: left in place
// it stays in the history and in any picture of the address bar.
export function addressWithoutToken(pathname: string, search: string): string | null {
  return tokenPiece(search) === undefined ? null : pathname;
}

// A new run prints a new address: opened in a tab that kept an older run's
// token, the address wins.
export function chooseToken(search: string, stored: string | null): string | null {
  return addressToken(search) ?? (stored || null);
}

export type ProgramFetch = (path: string, init?: RequestInit) => Promise<Response>;

// Without a token the requests go out bare, and the program refuses them.
export function withToken(token: string | null, send: ProgramFetch = (path, init) => fetch(path, init)): ProgramFetch {
  return (path, init = {}) => {
    if (token === null) return send(path, init);
    const headers = new Headers(init.headers);
    headers.set(TOKEN_HEADER, token);
    return send(path, { ...init, headers });
  };
}
