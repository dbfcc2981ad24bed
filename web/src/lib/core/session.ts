// The session document as the workbench reads it, and what the shell derives
// from it before any audio exists: the paired candidates and the texts of the
// notices. Members the page does not use are left
// out of the types on purpose.

export interface SessionCandidate {
  label: string;
  audio: string;
  name?: string;
  path?: string;
  sample_rate?: number;
  channels?: number;
}

export interface SessionSource {
  audio: string;
  name?: string;
  path?: string;
}

export interface LaneLoudnessEntry {
  gain_db?: number;
  measured_lufs?: number | null;
}

export interface SessionDocument {
  blind?: boolean;
  candidates: SessionCandidate[];
  source?: SessionSource | null;
  loudness_match: { enabled: boolean; candidates?: Record<string, LaneLoudnessEntry> };
  duration_mismatch?: boolean;
  duration_delta_ms?: number;
  duration_delta_samples?: number;
  sample_rate_mismatch?: boolean;
  channel_count_mismatch?: boolean;
}

export interface CandidatePair {
  a: SessionCandidate;
  b: SessionCandidate;
}

// The first entry labelled A and the first labelled B; null when either is
// missing.
export function pairCandidates(document: SessionDocument): CandidatePair | null {
  const candidates = Array.isArray(document.candidates) ? document.candidates : [];
  const a = candidates.find((candidate) => candidate.label === "A");
  const b = candidates.find((candidate) => candidate.label === "B");
  return a && b ? { a, b } : null;
}

export interface Warning {
  id: "duration-mismatch" | "sample-rate-mismatch" | "channel-count-mismatch";
  text: string;
}

// The mismatch warnings of an open session, in display order; none in a
// blind session, whose lanes were checked to agree before it was served.
export function mismatchWarnings(document: SessionDocument, pair: CandidatePair | null): Warning[] {
  if (document.blind) return [];
  const warnings: Warning[] = [];
  if (document.duration_mismatch) {
    const ms = (document.duration_delta_ms ?? 0).toFixed(1);
    const delta =
      document.duration_delta_samples !== undefined
        ? `${document.duration_delta_samples} samples (${ms} ms)`
        : `${ms} ms`;
    warnings.push({ id: "duration-mismatch", text: `Duration mismatch: the candidates differ by ${delta}. Both still load.` });
  }
  if (document.sample_rate_mismatch) {
    warnings.push({
      id: "sample-rate-mismatch",
      text: `Sample-rate mismatch: A is ${pair?.a.sample_rate} Hz, B is ${pair?.b.sample_rate} Hz. Both still load.`,
    });
  }
  if (document.channel_count_mismatch) {
    warnings.push({
      id: "channel-count-mismatch",
      text: `Channel-count mismatch: A has ${pair?.a.channels}, B has ${pair?.b.channels}. Both still load.`,
    });
  }
  return warnings;
}

// Lanes whose loudness figures the open banner lists, in lane order.
export function loudnessFigures(document: SessionDocument): { label: string; entry: LaneLoudnessEntry }[] {
  const candidates = document.loudness_match?.candidates ?? {};
  return ["A", "B", "SRC"]
    .filter((label) => candidates[label] !== undefined)
    .map((label) => ({ label, entry: candidates[label] }));
}
