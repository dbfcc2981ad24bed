// What the reveal after a blind conclusion shows, as plain rows and texts.
//   fileName(path)                    -> the last path component ("mix-v2.flac")
//   revealRows(reveal)                -> one row per revealed lane, in label order
//   preferredText(reveal, verdict)    -> "You preferred B = mix-v2.flac ★★★★☆", "You had no preference", or null
//   revealedNames(reveal)             -> label -> file name, for the switch buttons

import { stars } from "./confidence";
import type { RevealEntry, VerdictDraft } from "./conclusion";

export function fileName(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export interface RevealRow {
  label: string;
  name: string;
  path: string;
  measuredLufs: number | null | undefined;
  gainDb: number | undefined;
}

export function revealRows(reveal: readonly RevealEntry[]): RevealRow[] {
  return [...reveal]
    .filter((entry) => typeof entry?.label === "string" && typeof entry.path === "string")
    .sort((x, y) => (x.label < y.label ? -1 : x.label > y.label ? 1 : 0))
    .map((entry) => ({
      label: entry.label,
      name: fileName(entry.path),
      path: entry.path,
      measuredLufs: entry.measured_lufs,
      gainDb: entry.gain_db,
    }));
}

export function preferredText(reveal: readonly RevealEntry[], verdict: VerdictDraft | null): string | null {
  if (verdict === null || verdict.preference === null) return null;
  if (verdict.preference === "none") return "You had no preference";
  const entry = reveal.find((candidate) => candidate.label === verdict.preference);
  if (!entry) return null;
  const confidence = verdict.confidence !== null ? ` ${stars(verdict.confidence)}` : "";
  return `You preferred ${verdict.preference} = ${fileName(entry.path)}${confidence}`;
}

export function revealedNames(reveal: readonly RevealEntry[] | undefined): Record<string, string> {
  const names: Record<string, string> = {};
  for (const row of revealRows(reveal ?? [])) names[row.label] = row.name;
  return names;
}
