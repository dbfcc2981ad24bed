// A file name shortened in its middle, so the start and the extension both
// stay readable: "Album_Ma…ster_v2.flac". Beside other names, the part
// that tells this one apart from the most alike of them stays too, with a
// little of what surrounds it: "Album_Ma…_v1…_Final.flac" and
// "Album_Ma…_v2…_Final.flac", never the same text for two names.
//   middleEllipsis(text, fits, others = []) -> the text itself when it fits,
//     else the longest shortening that fits ("…" at least)
//   differingSpan(text, others) -> [from, to) characters of text that differ
//     from the most alike other name, or null when none differs

export const ELLIPSIS = "\u2026";

// Characters kept on each side of the differing part: "_v1_" rather than "1".
const CONTEXT = 2;

// The tail gets the larger share: versions and extensions sit at the end of
// file names, where two candidates most often differ.
const HEAD_SHARE = 0.4;

export function middleEllipsis(text: string, fits: (candidate: string) => boolean, others: readonly string[] = []): string {
  if (fits(text)) return text;
  const chars = Array.from(text);
  const span = differingSpan(text, others);
  // The fit only worsens as more is kept, so the longest fit is found by halving.
  let low = 0;
  let high = chars.length - 1;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (fits(shortened(chars, middle, span))) low = middle;
    else high = middle - 1;
  }
  return shortened(chars, low, span);
}

export function differingSpan(text: string, others: readonly string[]): [number, number] | null {
  const chars = Array.from(text);
  let best: { from: number; to: number; alike: number } | null = null;
  for (const other of others) {
    if (other === text) continue;
    const otherChars = Array.from(other);
    const shorter = Math.min(chars.length, otherChars.length);
    let prefix = 0;
    while (prefix < shorter && chars[prefix] === otherChars[prefix]) prefix++;
    let suffix = 0;
    while (suffix < shorter - prefix && chars[chars.length - 1 - suffix] === otherChars[otherChars.length - 1 - suffix]) suffix++;
    if (best !== null && prefix + suffix <= best.alike) continue;
    let from = prefix;
    let to = chars.length - suffix;
    // The other name only adds characters here: its neighbours tell them apart.
    if (to <= from) {
      from = Math.max(0, from - 1);
      to = Math.min(chars.length, to + 1);
    }
    best = { from, to, alike: prefix + suffix };
  }
  return best && best.to > best.from ? [best.from, best.to] : null;
}

// `kept` characters of the name: first the differing span with its context
// (or as much of the span as fits), then the head's share from the start
// and the rest from the end, each skipping what is already kept. A gap
// between kept characters becomes one ellipsis.
function shortened(chars: readonly string[], kept: number, span: [number, number] | null): string {
  const length = chars.length;
  const keep = new Uint8Array(length);
  let rest = Math.min(kept, length);
  if (span !== null) {
    const [from, to] = span;
    const inner = Math.min(to - from, rest);
    rest -= inner;
    const before = Math.min(CONTEXT, from, Math.floor(rest / 2));
    rest -= before;
    const after = inner < to - from ? 0 : Math.min(CONTEXT, length - to, rest);
    rest -= after;
    keep.fill(1, from - before, from + inner + after);
  }
  let head = Math.floor(rest * HEAD_SHARE);
  let tail = rest - head;
  for (let i = 0; i < length && head > 0; i++) {
    if (keep[i]) continue;
    keep[i] = 1;
    head--;
  }
  for (let i = length - 1; i >= 0 && tail > 0; i--) {
    if (keep[i]) continue;
    keep[i] = 1;
    tail--;
  }
  let out = "";
  for (let i = 0; i < length; i++) {
    if (keep[i]) out += chars[i];
    else if (i === 0 || keep[i - 1]) out += ELLIPSIS;
  }
  return out || ELLIPSIS;
}
