// A file name shortened in its middle, so the start and the extension both
// stay readable: "Album_Ma…ster_v2.flac".
//   middleEllipsis(text, fits) -> the text itself when it fits, else the
//                                 longest head…tail that fits ("…" at least)

export const ELLIPSIS = "\u2026";

// The tail gets the larger share: versions and extensions sit at the end of
// file names, where two candidates most often differ.
function shortened(text: string, kept: number): string {
  const chars = Array.from(text);
  const head = Math.floor(kept * 0.4);
  return chars.slice(0, head).join("") + ELLIPSIS + chars.slice(chars.length - (kept - head)).join("");
}

export function middleEllipsis(text: string, fits: (candidate: string) => boolean): string {
  if (fits(text)) return text;
  const length = Array.from(text).length;
  // The fit only worsens as more is kept, so the longest fit is found by halving.
  let low = 0;
  let high = length - 1;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (fits(shortened(text, middle))) low = middle;
    else high = middle - 1;
  }
  return shortened(text, low);
}
