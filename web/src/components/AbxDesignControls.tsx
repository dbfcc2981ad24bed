import {
  ALPHAS, boundarySummary, DEFAULT_FIXED, DEFAULT_SEQUENTIAL, decisionText, designTrials, dPrimeText, intervalText,
  MAX_SEQUENTIAL_TRIALS, P1S, powerSentence, withTrials,
} from "../lib/session/abxDesign";
import type { AbxDesign, DesignFigures, RunFigures } from "../lib/session/abxDesign";
import { MAX_TARGET } from "../lib/session/abx";

// The design the next run declares: fixed or sequential, its number of
// trials, α and (sequential) the listener it is built to find; with what the
// server says the design can find. Nothing here depends on X.
export function AbxDesignControls({
  design,
  figures,
  setDesign,
}: {
  design: AbxDesign;
  figures: DesignFigures | null;
  setDesign: (design: AbxDesign) => void;
}) {
  const most = design.kind === "fixed" ? MAX_TARGET : MAX_SEQUENTIAL_TRIALS;
  return (
    <>
      <span data-testid="abx-design" style={{ display: "inline-flex", gap: 8, alignItems: "center" }}>
        <select
          data-testid="abx-design-kind"
          aria-label="Design"
          value={design.kind}
          onChange={(event) => {
            const base = event.target.value === "sequential" ? DEFAULT_SEQUENTIAL : DEFAULT_FIXED;
            setDesign({ ...base, alpha: design.alpha });
          }}
        >
          <option value="fixed">Fixed</option>
          <option value="sequential">Sequential</option>
        </select>
        <label>
          {design.kind === "fixed" ? "Trials" : "At most"}{" "}
          <input
            type="number"
            data-testid="abx-target"
            min={1}
            max={most}
            value={designTrials(design)}
            style={{ width: 64 }}
            onChange={(event) => {
              const value = Number(event.target.value);
              if (event.target.value !== "" && Number.isFinite(value)) setDesign(withTrials(design, Math.max(1, Math.min(most, Math.round(value)))));
            }}
            // Enter hands the keyboard back to the shortcuts.
            onKeyDown={(event) => {
              if (event.key === "Enter") event.currentTarget.blur();
            }}
          />
        </label>
        <label>
          α{" "}
          <select data-testid="abx-alpha" value={design.alpha} onChange={(event) => setDesign({ ...design, alpha: Number(event.target.value) })}>
            {ALPHAS.map((alpha) => (
              <option key={alpha} value={alpha}>
                {alpha}
              </option>
            ))}
          </select>
        </label>
        {design.kind === "sequential" && (
          <label>
            p₁{" "}
            <select data-testid="abx-p1" value={design.p1} onChange={(event) => setDesign({ ...design, p1: Number(event.target.value) })}>
              {P1S.map((p1) => (
                <option key={p1} value={p1}>
                  {p1}
                </option>
              ))}
            </select>
          </label>
        )}
      </span>
      {figures && (
        <div style={{ flexBasis: "100%", fontSize: 12, color: "#999" }}>
          <span data-testid="abx-power">{powerSentence(design, figures)}.</span>
          {figures.boundaries && (
            <span data-testid="abx-boundaries"> {boundarySummary(figures.boundaries)}.</span>
          )}
        </div>
      )}
    </>
  );
}

// What the server computed for the ended run.
export function AbxRunFigures({ figures }: { figures: RunFigures }) {
  return (
    <p style={{ margin: "4px 0 0", display: "flex", gap: 16, flexWrap: "wrap", fontSize: 13 }}>
      <span data-testid="abx-decision">{decisionText(figures)}</span>
      <span data-testid="abx-ci">{intervalText(figures)}</span>
      <span data-testid="abx-dprime">{dPrimeText(figures)}</span>
    </p>
  );
}
