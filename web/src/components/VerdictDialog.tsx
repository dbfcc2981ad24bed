import { useState } from "react";
import type { ReactNode } from "react";
import type { SavedVerdict, VerdictDraft, Preference } from "../lib/session/conclusion";
import { defaultDraft, isDraftComplete } from "../lib/session/conclusion";
import { confidenceColour } from "../lib/session/confidence";
import { DialogFrame } from "./DialogFrame";
import { Stars } from "./Stars";

interface VerdictDialogProps {
  saved: SavedVerdict | null;
  onSave: (saved: SavedVerdict) => void;
  onClose: () => void;
}

const choices: { choice: Preference; label: string }[] = [
  { choice: "A", label: "Prefer A" },
  { choice: "B", label: "Prefer B" },
  { choice: "none", label: "No preference" },
];

// The dialog is mounted only while open, so its drafts start from the saved
// verdict each time and vanish with it when closed without saving.
export function VerdictDialog({ saved, onSave, onClose }: VerdictDialogProps) {
  const [draft, setDraft] = useState<VerdictDraft>(saved ? { ...saved.verdict } : { ...defaultDraft });
  const [context, setContext] = useState(saved ? saved.context : "");
  const prefersLane = draft.preference === "A" || draft.preference === "B";
  const complete = isDraftComplete(draft);

  return (
    <DialogFrame label="Verdict" testId="verdict-modal" maxWidth={460} onClose={onClose}>
      <h2 style={{ fontSize: 16, marginTop: 0 }}>Verdict</h2>
      <div role="group" aria-label="Preference" style={{ display: "flex", gap: 8 }}>
        {choices.map(({ choice, label }) => {
          const chosen = draft.preference === choice;
          return (
            <button
              key={choice}
              type="button"
              data-testid={`prefer-${choice}`}
              aria-pressed={chosen}
              style={{ fontWeight: chosen ? "bold" : "normal", outline: chosen ? "2px solid #5cd67a" : "1px solid #444" }}
              onClick={() => setDraft({ ...draft, preference: choice })}
            >
              {label}
            </button>
          );
        })}
      </div>
      {prefersLane && (
        <div style={{ marginTop: 12 }}>
          <span>
            Confidence <span style={{ color: "#888" }}>(required)</span>
          </span>
          <div role="group" aria-label="Confidence" data-testid="confidence-stars" style={{ display: "flex", gap: 4, marginTop: 4 }}>
            {[1, 2, 3, 4, 5].map((n) => {
              const filled = draft.confidence !== null && n <= draft.confidence;
              return (
                <button
                  key={n}
                  type="button"
                  data-testid={`confidence-${n}`}
                  title={`${n} of 5`}
                  aria-pressed={filled || undefined}
                  style={{ color: filled ? confidenceColour(draft.confidence!) : "#555", fontSize: 18, background: "none", border: "none", cursor: "pointer" }}
                  onClick={() => setDraft({ ...draft, confidence: n })}
                >
                  {filled ? "★" : "☆"}
                </button>
              );
            })}
          </div>
        </div>
      )}
      <Field title="Criterion ">
        <input
          data-testid="verdict-criterion"
          placeholder="What you judged on (e.g. clarity)"
          value={draft.criterion}
          onChange={(event) => setDraft({ ...draft, criterion: event.target.value })}
        />
      </Field>
      <Field title="Summary ">
        <input
          data-testid="verdict-summary-input"
          placeholder="A one-line summary of the decision"
          value={draft.summary}
          onChange={(event) => setDraft({ ...draft, summary: event.target.value })}
        />
      </Field>
      <Field title="Session context ">
        <input
          data-testid="verdict-context"
          placeholder="Why you were comparing these files"
          value={context}
          onChange={(event) => setContext(event.target.value)}
        />
      </Field>
      <div style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 16 }}>
        <button
          type="button"
          data-testid="save-verdict"
          disabled={!complete}
          onClick={() => {
            if (isDraftComplete(draft)) onSave({ verdict: draft, context });
          }}
        >
          Save verdict
        </button>
        <button type="button" data-testid="cancel-verdict" onClick={onClose}>
          Close
        </button>
        {prefersLane &&
          (draft.confidence !== null ? (
            <span style={{ marginLeft: "auto" }}>
              <Stars testId="verdict-draft-stars" confidence={draft.confidence} />
            </span>
          ) : (
            <span style={{ marginLeft: "auto", color: "#ffcf6b" }}>Pick a confidence to save.</span>
          ))}
      </div>
      <p style={{ color: "#888", fontSize: 12, marginBottom: 0 }}>
        Closing without saving discards these edits; the saved verdict is what a conclude writes.
      </p>
    </DialogFrame>
  );
}

function Field({ title, children }: { title: string; children: ReactNode }) {
  return (
    <label style={{ display: "flex", flexDirection: "column", gap: 4, marginTop: 12 }}>
      <span>
        {title}
        <span style={{ color: "#888" }}>(optional)</span>
      </span>
      {children}
    </label>
  );
}
