import { formatLufs } from "../lib/core/timeFormat";
import { formatGainDb } from "../lib/session/gains";
import type { ConclusionResult, RevealEntry, SavedVerdict } from "../lib/session/conclusion";
import { preferredText, revealRows } from "../lib/session/reveal";
import { formatPValue, formatScore } from "../lib/session/abx";
import { Stars } from "./Stars";

interface VerdictSectionProps {
  saved: SavedVerdict | null;
  result: ConclusionResult | null;
  onOpen: () => void;
  onConclude: () => void;
}

export function VerdictSection({ saved, result, onOpen, onConclude }: VerdictSectionProps) {
  const concluded = result !== null && result.error === undefined && typeof result.path === "string";
  // The run has ended with the record written: nothing here can change it.
  return (
    <section data-testid="verdict" style={{ marginTop: 16 }}>
      <h2 style={{ fontSize: 16, margin: "0 0 8px" }}>Verdict</h2>
      <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
        <button type="button" data-testid="open-verdict" disabled={concluded} onClick={onOpen}>
          {saved ? "Edit verdict…" : "Set verdict…"}
        </button>
        {saved && <VerdictSummary saved={saved} />}
        <button
          type="button"
          data-testid="conclude"
          style={{ marginLeft: "auto" }}
          title={saved ? "Write the comparison record" : "Save a verdict before concluding"}
          disabled={!saved || concluded}
          onClick={onConclude}
        >
          Conclude &amp; write record
        </button>
      </div>
      {result && <ResultDisplay result={result} saved={saved} />}
    </section>
  );
}

function VerdictSummary({ saved }: { saved: SavedVerdict }) {
  const { preference, confidence } = saved.verdict;
  return (
    <span data-testid="verdict-summary" style={{ color: "#bbb" }}>
      {preference === "none" ? (
        "No preference"
      ) : (
        <>
          Prefers <b>{preference}</b>
          {confidence !== null && (
            <>
              {" "}
              <Stars testId="verdict-summary-stars" confidence={confidence} />
            </>
          )}
        </>
      )}
    </span>
  );
}

// What the server answered, in a fixed order: path, registration, reveal,
// refusal. The server decides which parts are present.
function ResultDisplay({ result, saved }: { result: ConclusionResult; saved: SavedVerdict | null }) {
  if (result.error !== undefined) {
    return (
      <p data-testid="conclude-error" role="alert" style={{ color: "#ff5c5c" }}>
        Conclude refused: {result.error}
      </p>
    );
  }
  const { path, registration, reveal } = result;
  return (
    <div style={{ marginTop: 8 }}>
      {typeof path === "string" && (
        <p data-testid="conclude-path" style={{ color: "#5cd67a" }}>
          Record written to <code>{path}</code>
        </p>
      )}
      {registration?.registered === true && (
        <p data-testid="registration-ok" style={{ color: "#5cd67a" }}>
          Registered with the project.
        </p>
      )}
      {registration && registration.registered === false && (
        <div data-testid="registration-failed" role="alert" style={{ color: "#ffb454" }}>
          <p style={{ margin: "4px 0" }}>The record was saved, but could not be registered with the project.</p>
          {registration.error !== undefined && (
            <pre data-testid="registration-error" style={{ whiteSpace: "pre-wrap", margin: "4px 0" }}>
              {registration.error}
            </pre>
          )}
          {registration.recovery !== undefined && (
            <p data-testid="registration-recovery" style={{ margin: "4px 0" }}>
              Register it with: <code>{registration.recovery}</code>
            </p>
          )}
        </div>
      )}
      {Array.isArray(reveal) && <RevealTable reveal={reveal} saved={saved} />}
      {result.abx && (
        <p data-testid="abx-summary" style={{ color: "#8fd6ff", margin: "6px 0 0" }}>
          {result.abx.run !== undefined
            ? `ABX run ${result.abx.run}, the first to reach its target without feedback: `
            : "ABX: "}
          {formatScore(result.abx.correct, result.abx.total)}, {formatPValue(result.abx.p ?? result.abx.p_value)}
        </p>
      )}
    </div>
  );
}

const cell = { padding: "2px 12px 2px 0", textAlign: "left" } as const;

// The blind assignment as a table, one row per label, and which file the
// saved verdict preferred.
function RevealTable({ reveal, saved }: { reveal: RevealEntry[]; saved: SavedVerdict | null }) {
  const rows = revealRows(reveal);
  const preferred = preferredText(reveal, saved?.verdict ?? null);
  return (
    <div data-testid="reveal" style={{ color: "#8fd6ff", marginTop: 8 }}>
      <b>Revealed</b>
      <table style={{ borderCollapse: "collapse", marginTop: 4, fontVariantNumeric: "tabular-nums" }}>
        <thead>
          <tr style={{ color: "#888" }}>
            <th style={cell}>Label</th>
            <th style={cell}>File</th>
            <th style={cell}>Measured</th>
            <th style={cell}>Gain</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => (
            <tr key={row.label} data-testid={`reveal-${row.label}`}>
              <td style={cell}>
                <b>{row.label}</b>
              </td>
              <td style={cell} title={row.path} data-testid={`reveal-file-${row.label}`}>
                <code>{row.name}</code>
              </td>
              <td style={cell} data-testid={`reveal-lufs-${row.label}`}>
                {row.gainDb !== undefined ? formatLufs(row.measuredLufs) : "—"}
              </td>
              <td style={cell} data-testid={`reveal-gain-${row.label}`}>
                {row.gainDb !== undefined ? formatGainDb(row.gainDb) : "—"}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {preferred !== null && (
        <p data-testid="reveal-preferred" style={{ margin: "6px 0 0" }}>
          {preferred}
        </p>
      )}
    </div>
  );
}
