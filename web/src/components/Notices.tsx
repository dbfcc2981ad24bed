import { Fragment } from "react";
import { formatLufs } from "../lib/timeFormat";
import { formatGainDb } from "../lib/gains";
import { loudnessFigures, mismatchWarnings, pairCandidates } from "../lib/session";
import type { SessionDocument } from "../lib/session";

// The notices that depend on the session document alone: they show as soon
// as it is parsed and stay above a later load error.
export function SessionNotices({ session }: { session: SessionDocument }) {
  const warnings = mismatchWarnings(session, pairCandidates(session));
  return (
    <>
      {warnings.map((warning) => (
        <p key={warning.id} role="alert" data-testid={warning.id} style={{ color: "#ffcf6b" }}>
          {warning.text}
        </p>
      ))}
      {session.loudness_match?.enabled && <LoudnessBanner session={session} />}
    </>
  );
}

function LoudnessBanner({ session }: { session: SessionDocument }) {
  return (
    <p data-testid="loudness-match" style={{ color: "#8fd6ff" }}>
      Loudness matching active — not mastered levels (BS.1770 integrated).{" "}
      {session.blind
        ? "Per-lane figures are hidden until reveal."
        : loudnessFigures(session).map(({ label, entry }, index) => (
            <Fragment key={label}>
              {index > 0 && " "}
              <span data-testid={`loudness-${label}`}>
                <b>{label}</b>: {formatLufs(entry.measured_lufs)}, {formatGainDb(entry.gain_db ?? 0)}
              </span>
            </Fragment>
          ))}
    </p>
  );
}
