import { Fragment } from "react";
import { formatLufs } from "../lib/core/timeFormat";
import { formatGainDb } from "../lib/session/gains";
import { loudnessFigures, mismatchWarnings, pairCandidates } from "../lib/core/session";
import type { SessionDocument } from "../lib/core/session";
import type { RevealEntry } from "../lib/session/conclusion";
import { revealRows } from "../lib/session/reveal";

// Each figure on its own line; the space before it keeps the text readable
// when copied or read aloud.
const line = { display: "block" } as const;

// The load error, or the loading notice while nothing has loaded yet.
export function LoadNotice({ error, loading }: { error: string | null; loading: boolean }) {
  if (error !== null) {
    return (
      <p data-testid="session-error" role="alert" style={{ color: "#ff5c5c", margin: "4px 0" }}>
        {/* A playback copy damaged or gone is named in a sentence of its own. */}
        {error.startsWith("Lane ") ? error : `Could not load session: ${error}`}
      </p>
    );
  }
  if (!loading) return null;
  return (
    <div data-testid="loading" style={{ margin: "4px 0" }}>
      <p style={{ margin: 0 }}>Loading candidates…</p>
    </div>
  );
}

// The notices that depend on the session document (and, after a blind
// conclusion, the reveal): they show as soon as the document is parsed and
// stay above a later load error.
export function SessionNotices({ session, reveal }: { session: SessionDocument; reveal?: RevealEntry[] }) {
  const warnings = mismatchWarnings(session, pairCandidates(session));
  return (
    <>
      {warnings.map((warning) => (
        <p key={warning.id} role="alert" data-testid={warning.id} style={{ color: "#ffcf6b", margin: "4px 0" }}>
          {warning.text}
        </p>
      ))}
      {session.loudness_match?.enabled && <LoudnessBanner session={session} reveal={reveal} />}
    </>
  );
}

function LoudnessBanner({ session, reveal }: { session: SessionDocument; reveal?: RevealEntry[] }) {
  const revealed = session.blind && Array.isArray(reveal) ? revealRows(reveal).filter((row) => row.gainDb !== undefined) : null;
  return (
    <p data-testid="loudness-match" style={{ color: "#8fd6ff", margin: "4px 0" }}>
      Loudness matching active — not mastered levels (BS.1770 integrated).{" "}
      {revealed
        ? revealed.map((row, index) => (
            <Fragment key={row.label}>
              {index > 0 && " "}
              <span data-testid={`loudness-${row.label}`} style={line}>
                <b>{row.label}</b> = {row.name}: {formatLufs(row.measuredLufs)}, {formatGainDb(row.gainDb ?? 0)}
              </span>
            </Fragment>
          ))
        : session.blind
          ? "Per-lane figures are hidden until reveal."
          : loudnessFigures(session).map(({ label, entry }, index) => (
              <Fragment key={label}>
                {index > 0 && " "}
                <span data-testid={`loudness-${label}`} style={line}>
                  <b>{label}</b>: {formatLufs(entry.measured_lufs)}, {formatGainDb(entry.gain_db ?? 0)}
                </span>
              </Fragment>
            ))}
    </p>
  );
}
