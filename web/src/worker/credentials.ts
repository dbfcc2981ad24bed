// The page worker's requests to the program. A worker has no address bar or
// storage of the page's to take the access token from: the page tells it
// once, with the lanes, and every request of the worker carries it from then.
//   keepToken(token)           told by the "open" message
//   programFetch(path, init?)  fetch, with the token

import { withToken, type ProgramFetch } from "../lib/core/credentials";

let send: ProgramFetch = withToken(null);

export function keepToken(token: string | null): void {
  send = withToken(token);
}

export const programFetch: ProgramFetch = (path, init) => send(path, init);
