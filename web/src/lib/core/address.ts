// The page is opened at the printed address, whose query carries the access
// token. Once the cookie admits the page's requests the token is no longer
// needed there, and left in place it stays in the history and in any picture
// of the address bar.

// The bare path to show instead of `pathname` + `search`, or null when the
// query has no token piece (the server takes the first '&'-separated piece
// that begins with "token=").
export function addressWithoutToken(pathname: string, search: string): string | null {
  const query = search.startsWith("?") ? search.slice(1) : search;
  return query.split("&").some((piece) => piece.startsWith("token=")) ? pathname : null;
}
