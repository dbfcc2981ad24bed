import { binomialTail, formatPValue, formatScore, runScore } from "../lib/session/abx";
import type { AbxChoice, AbxLane, AbxTrial } from "../lib/session/abx";
import type { AbxDesign, DesignFigures, RunFigures } from "../lib/session/abxDesign";
import { currentExploratory, isExploratory, isRunning, summaryRun } from "../lib/session/abxRuns";
import type { AbxRuns, RecordedRun } from "../lib/session/abxRuns";
import { AbxDesignControls, AbxRunFigures } from "./AbxDesignControls";
import { Key } from "./Key";

// The trials as the panel shows and drives them.
export interface AbxControls {
  runs: AbxRuns;
  target: number;
  design: AbxDesign;
  designFigures: DesignFigures | null;
  runFigures: RunFigures | null;
  setDesign: (design: AbxDesign) => void;
  feedback: boolean;
  // Compensation was turned on for the running run.
  compensatedForRun?: boolean;
  // Which of A, B and X is audible; null while SRC or another lane is.
  selection: AbxChoice | null;
  setTarget: (target: number) => void;
  setFeedback: (show: boolean) => void;
  start: () => void;
  play: (choice: AbxChoice) => void;
  answer: (lane: AbxLane) => void;
  end: () => void;
  discard: () => void;
  close: () => void;
}

// The transport bar's switch that opens and closes the panel; the trials
// end with the conclusion.
export function AbxToggle({ abx, concluded }: { abx: { open: boolean; toggle: () => void }; concluded: boolean }) {
  return (
    <button type="button" data-testid="abx-toggle" aria-pressed={abx.open} disabled={concluded} onClick={abx.toggle}>
      ABX
    </button>
  );
}

// The ABX panel. While a run is going, nothing it renders depends on the
// current X: the same elements, attributes and texts for an X that is A and
// an X that is B. The score appears once the run has ended, or after each
// answer when the listener asked for it.
export function AbxPanel({ abx }: { abx: AbxControls }) {
  const { runs, feedback, selection } = abx;
  const run = runs.current;
  const running = isRunning(runs);
  const trials = run?.trials ?? [];
  const showScore = run !== null && (run.ended || feedback);
  // A run that ended outside its design, showed any answer or changed its
  // design supports no significance claim.
  const exploratory = currentExploratory(runs);
  return (
    <section
      data-testid="abx-panel"
      aria-label="ABX trials"
      style={{ marginTop: 8, padding: 8, border: "1px solid #333", borderRadius: 4, background: "#121212" }}
    >
      <div style={{ display: "flex", gap: 12, alignItems: "center", flexWrap: "wrap" }}>
        <b>ABX</b>
        <AbxDesignControls design={abx.design} figures={abx.designFigures} setDesign={abx.setDesign} />
        <label>
          <input
            type="checkbox"
            data-testid="abx-feedback"
            checked={feedback}
            onChange={(event) => abx.setFeedback(event.target.checked)}
          />{" "}
          Show each answer
        </label>
        {running ? (
          <span data-testid="abx-progress" style={{ color: "#bbb" }}>
            Trial {trials.length + 1} of {run!.target}
            {abx.compensatedForRun && <span data-testid="abx-compensated">, compensated for the run</span>}
          </span>
        ) : (
          <button type="button" data-testid="abx-start" onClick={abx.start}>
            {run === null ? "Start run" : "New run"}
          </button>
        )}
        <button type="button" data-testid="abx-close" style={{ marginLeft: "auto" }} onClick={abx.close}>
          Close
        </button>
      </div>
      {running && (
        <div style={{ display: "flex", gap: 8, alignItems: "center", marginTop: 8, flexWrap: "wrap" }}>
          {(["A", "B", "X"] as const).map((choice) => (
            <button
              key={choice}
              type="button"
              data-testid={`abx-play-${choice}`}
              aria-pressed={selection === choice}
              onClick={() => abx.play(choice)}
              style={{ fontWeight: selection === choice ? "bold" : "normal", minWidth: 56 }}
            >
              {choice} ({choice === "X" ? "c" : choice.toLowerCase()})
            </button>
          ))}
          <span style={{ width: 16 }} />
          <button type="button" data-testid="abx-answer-A" title="Key 1" onClick={() => abx.answer("A")}>
            X is A
          </button>
          <button type="button" data-testid="abx-answer-B" title="Key 2" onClick={() => abx.answer("B")}>
            X is B
          </button>
          <button type="button" data-testid="abx-end" style={{ marginLeft: "auto" }} onClick={abx.end}>
            End run
          </button>
        </div>
      )}
      {showScore && <Score trials={trials} exploratory={exploratory} sequentialP={run.design.kind === "sequential" ? abx.runFigures?.p : undefined} />}
      {run !== null && run.ended && abx.runFigures && <AbxRunFigures figures={abx.runFigures} />}
      {running && feedback && trials.length > 0 && <LastAnswer trials={trials} />}
      {run !== null && run.ended && (
        <EndedRun trials={trials} discarded={runs.discarded} onDiscard={abx.discard} />
      )}
      {!running && runs.recorded.length > 0 && <RunList recorded={runs.recorded} />}
      {running && (
        <p style={{ margin: "6px 0 0", fontSize: 12, color: "#888" }}>
          <Key>a</Key> <Key>b</Key> <Key>c</Key> — play A, B, X; <Key>1</Key> <Key>2</Key> — X is A, X is B
        </p>
      )}
    </section>
  );
}

// A sequential run's p-value is the server's, for the design's stopping
// rule; undefined until it answers.
function Score({ trials, exploratory, sequentialP }: { trials: readonly AbxTrial[]; exploratory: boolean; sequentialP?: number | null }) {
  const { correct, total } = runScore(trials);
  const p = sequentialP === undefined ? binomialTail(correct, total) : sequentialP;
  return (
    <p style={{ margin: "8px 0 0", display: "flex", gap: 16 }}>
      <span data-testid="abx-score">{formatScore(correct, total)}</span>
      {exploratory ? (
        <span data-testid="abx-exploratory">exploratory</span>
      ) : (
        p !== null && <span data-testid="abx-p">{formatPValue(p)}</span>
      )}
    </p>
  );
}

export function runText(run: RecordedRun): string {
  const { correct, total } = runScore(run.trials);
  const notes = [
    run.stopped_early ? `stopped at ${total} of ${run.target}` : "",
    run.feedback ? "each answer shown" : "",
    run.discarded ? "discarded" : "",
  ].filter((note) => note !== "");
  const score = isExploratory(run)
    ? `${formatScore(correct, total)}, exploratory`
    : run.design.kind === "sequential"
      ? `${formatScore(correct, total)}, ${run.stop === "upper" ? "significant" : "not significant"} on its sequential boundary`
      : `${formatScore(correct, total)}, ${formatPValue(binomialTail(correct, total))}`;
  return notes.length > 0 ? `${score} (${notes.join(", ")})` : score;
}

// Every run of the session as the record keeps it, and which one the
// summary stands on.
function RunList({ recorded }: { recorded: readonly RecordedRun[] }) {
  const summary = summaryRun(recorded);
  return (
    <div data-testid="abx-runs" style={{ marginTop: 8, fontSize: 13, color: "#bbb" }}>
      {recorded.map((run, index) => (
        <div key={index} data-testid={`abx-run-${index + 1}`}>
          Run {index + 1}: {runText(run)}
        </div>
      ))}
      <div data-testid="abx-summary-run" style={{ color: "#8fd6ff" }}>
        {summary === null
          ? "No run has ended as its design says without feedback: every run is exploratory."
          : `Summary: run ${summary + 1}, the first to end as its design says without feedback.`}
      </div>
    </div>
  );
}

function LastAnswer({ trials }: { trials: readonly AbxTrial[] }) {
  const last = trials[trials.length - 1];
  const right = last.x === last.answer;
  return (
    <p data-testid="abx-last" style={{ margin: "4px 0 0", color: right ? "#5cd67a" : "#ff5c5c" }}>
      Trial {trials.length}: {right ? "correct" : "wrong"} (X was {last.x})
    </p>
  );
}

interface EndedRunProps {
  trials: readonly AbxTrial[];
  discarded: boolean;
  onDiscard: () => void;
}

function EndedRun({ trials, discarded, onDiscard }: EndedRunProps) {
  return (
    <div style={{ marginTop: 8 }}>
      {trials.length > 0 && (
        // The panel sits in the fixed top of the page; a long run scrolls
        // inside it instead of pushing the notes away.
        <div style={{ maxHeight: 180, overflowY: "auto" }}>
        <table data-testid="abx-trials" style={{ borderCollapse: "collapse", fontVariantNumeric: "tabular-nums" }}>
          <thead>
            <tr style={{ color: "#888", textAlign: "left" }}>
              <th style={cell}>Trial</th>
              <th style={cell}>X</th>
              <th style={cell}>Answer</th>
              <th style={cell}>Correct</th>
              <th style={cell}>Time</th>
            </tr>
          </thead>
          <tbody>
            {trials.map((trial, index) => (
              <tr key={index} data-testid={`abx-trial-${index + 1}`}>
                <td style={cell}>{index + 1}</td>
                <td style={cell}>{trial.x}</td>
                <td style={cell}>{trial.answer}</td>
                <td style={{ ...cell, color: trial.x === trial.answer ? "#5cd67a" : "#ff5c5c" }}>
                  {trial.x === trial.answer ? "yes" : "no"}
                </td>
                <td style={cell}>{(trial.ms / 1000).toFixed(1)} s</td>
              </tr>
            ))}
          </tbody>
        </table>
        </div>
      )}
      <div style={{ display: "flex", gap: 12, alignItems: "center", marginTop: 6 }}>
        <span data-testid="abx-kept" style={{ color: "#bbb" }}>
          {trials.length === 0
            ? "No answers in this run: nothing is kept."
            : discarded
              ? "This run is discarded; the record keeps it, marked."
              : "This run is kept for the record."}
        </span>
        {!discarded && (
          <button type="button" data-testid="abx-discard" onClick={onDiscard}>
            Discard run
          </button>
        )}
      </div>
    </div>
  );
}

const cell = { padding: "1px 10px 1px 0" };
