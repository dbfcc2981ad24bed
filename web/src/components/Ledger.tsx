import { useEffect, useRef, useState } from "react";
import type { RefObject } from "react";
import type { Ledger as LedgerState, Observation } from "../lib/session/ledger";
import { formatTime } from "../lib/core/timeFormat";
import { caretGlyph } from "../lib/views/display";
import type { PlayLabel } from "../lib/core/lanes";
import { Key } from "./Key";

// The notes as the ledger shows and changes them.
export interface LedgerNotes {
  ledger: LedgerState;
  activePin: string | null;
  setActivePin: (id: string | null) => void;
  composerRef: RefObject<HTMLInputElement>;
  // False when the composer's text is nothing to pin.
  submitNote: (text: string, both: boolean) => boolean;
  undo: () => void;
  redo: () => void;
  edit: (id: string, text: string) => void;
  remove: (id: string) => void;
}

interface LedgerProps {
  notes: LedgerNotes;
  liveLabel: PlayLabel;
  // After the conclusion the record is written and nothing may change.
  readOnly: boolean;
  onSeek: (observation: Observation) => void;
}

export function Ledger({ notes, ...props }: LedgerProps) {
  const { observations } = notes.ledger;
  const { activePin } = notes;
  const [composer, setComposer] = useState("");

  const submit = (both: boolean) => {
    if (notes.submitNote(composer, both)) setComposer("");
  };

  return (
    <section data-testid="ledger" style={{ marginTop: 16 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <h2 style={{ fontSize: 16, margin: 0 }}>Observations</h2>
        <button type="button" data-testid="ledger-undo" disabled={props.readOnly || notes.ledger.past.length === 0} onClick={notes.undo}>
          Undo (⌃z)
        </button>
        <button type="button" data-testid="ledger-redo" disabled={props.readOnly || notes.ledger.future.length === 0} onClick={notes.redo}>
          Redo (⌃⇧z)
        </button>
      </div>
      <div style={{ display: "flex", gap: 8, marginTop: 8 }}>
        <input
          ref={notes.composerRef}
          data-testid="composer"
          value={composer}
          disabled={props.readOnly}
          placeholder="Note what you hear… (enter: live, shift+enter: both)"
          onChange={(event) => setComposer(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              submit(event.shiftKey);
            }
          }}
          style={{ flex: 1 }}
        />
        <button type="button" data-testid="composer-pin" disabled={props.readOnly} onClick={() => submit(false)}>
          Pin ({props.liveLabel})
        </button>
      </div>
      {observations.length === 0 ? (
        <p data-testid="ledger-empty" style={{ color: "#888" }}>
          No observations yet — press <Key>enter</Key> to pin one.
        </p>
      ) : (
        <ul data-testid="ledger-entries" style={{ listStyle: "none", padding: 0, margin: "8px 0 0" }}>
          {observations.map((observation) => (
            <LedgerEntry
              key={observation.id}
              observation={observation}
              active={observation.id === activePin}
              readOnly={props.readOnly}
              onSeek={props.onSeek}
              onEdit={notes.edit}
              onDelete={notes.remove}
              onActivate={notes.setActivePin}
            />
          ))}
        </ul>
      )}
    </section>
  );
}

interface LedgerEntryProps {
  observation: Observation;
  active: boolean;
  readOnly: boolean;
  onSeek: (observation: Observation) => void;
  onEdit: (id: string, text: string) => void;
  onDelete: (id: string) => void;
  onActivate: (id: string | null) => void;
}

function LedgerEntry({ observation, active, readOnly, onSeek, onEdit, onDelete, onActivate }: LedgerEntryProps) {
  const { id } = observation;
  const rowRef = useRef<HTMLLIElement>(null);
  const [editing, setEditing] = useState<string | null>(null);
  // Enter and Escape end the edit before the input's blur fires; the blur
  // must then neither commit again nor commit what Escape abandoned.
  const settled = useRef(false);

  useEffect(() => {
    if (active) rowRef.current?.scrollIntoView({ block: "nearest" });
  }, [active]);

  const finish = (commit: boolean) => {
    if (settled.current || editing === null) return;
    settled.current = true;
    if (commit) onEdit(id, editing);
    setEditing(null);
  };

  const startEditing = () => {
    if (readOnly) return;
    settled.current = false;
    setEditing(observation.text);
  };

  return (
    <li
      ref={rowRef}
      data-testid={`ledger-entry-${id}`}
      data-active={active ? "true" : "false"}
      onMouseEnter={() => onActivate(id)}
      onMouseLeave={() => onActivate(null)}
      style={{
        display: "flex",
        alignItems: "center",
        gap: 8,
        padding: "2px 4px",
        background: active ? "#1d2a1d" : "transparent",
      }}
    >
      <button
        type="button"
        data-testid={`ledger-seek-${id}`}
        title="Seek to this observation"
        style={{ fontVariantNumeric: "tabular-nums" }}
        onClick={() => {
          onSeek(observation);
          onActivate(id);
        }}
      >
        <span data-testid={`ledger-caret-${id}`}>{caretGlyph(observation.candidate)}</span>{" "}
        {observation.position === null ? "—" : formatTime(observation.position)}
        {observation.loop !== null ? " ⟳" : ""}
      </button>
      {editing !== null ? (
        <input
          data-testid={`ledger-text-input-${id}`}
          autoFocus
          value={editing}
          onChange={(event) => setEditing(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              finish(true);
            } else if (event.key === "Escape") {
              event.preventDefault();
              finish(false);
            }
          }}
          onBlur={() => finish(true)}
          style={{ flex: 1 }}
        />
      ) : (
        <span
          data-testid={`ledger-text-${id}`}
          // The keyboard reaches the note as it reaches a button: Tab, then Enter or Space edits it.
          // The empty note's grey keeps 4.5:1 on the active row's green as well.
          role={readOnly ? undefined : "button"}
          tabIndex={readOnly ? undefined : 0}
          style={{ flex: 1, cursor: readOnly ? "default" : "text", color: observation.text === "" ? "#999" : "#eee" }}
          onClick={startEditing}
          onKeyDown={(event) => {
            if (event.key !== "Enter" && event.key !== " ") return;
            event.preventDefault();
            startEditing();
          }}
        >
          {observation.text === "" ? "(click to add a note)" : observation.text}
        </span>
      )}
      <button type="button" data-testid={`ledger-delete-${id}`} title="Delete this observation" disabled={readOnly} onClick={() => onDelete(id)}>
        ✕
      </button>
    </li>
  );
}
