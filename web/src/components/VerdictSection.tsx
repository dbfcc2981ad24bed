import { Fragment } from "react";
import { formatLufs } from "../lib/timeFormat";
import { formatGainDb } from "../lib/gains";
import type { ConclusionResult, SavedVerdict } from "../lib/conclusion";
import { Stars } from "./Stars";

interface VerdictSectionProps {
  saved: SavedVerdict | null;
  result: ConclusionResult | null;
  onOpen: () => void;
  onConclude: () => void;
}

export function VerdictSection({ saved, result, onOpen, onConclude }: VerdictSectionProps) {
  const concluded = result !== null && result.error === undefined && typeof result.path === "string";
  return (
    <section data-testid="verdict" style={{ marginTop: 16 }}>
      <h2 style={{ fontSize: 16, margin: "0 0 8px" }}>Verdict</h2>
      <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
        <button type="button" data-testid="open-verdict" onClick={onOpen}>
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
      {result && <ResultDisplay result={result} />}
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
function ResultDisplay({ result }: { result: ConclusionResult }) {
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
      {Array.isArray(reveal) && (
        <p data-testid="reveal" style={{ color: "#8fd6ff" }}>
          <b>Revealed:</b>{" "}
          {reveal.map((entry, index) => (
            <Fragment key={index}>
              {index > 0 && " "}
              <span data-testid={`reveal-${entry.label}`}>
                <b>{entry.label}</b> was <code>{entry.path}</code>
                {entry.gain_db !== undefined &&
                  ` (${formatLufs(entry.measured_lufs)}, ${formatGainDb(entry.gain_db)})`}
              </span>
            </Fragment>
          ))}
        </p>
      )}
    </div>
  );
}
