import type { AlignmentNotice as Notice } from "../lib/session/alignment";

// The alignment as the notice shows it and its switch changes it.
export interface AlignmentState {
  notices: readonly Notice[];
  canCompensate: boolean;
  compensated: boolean;
  setCompensated: (on: boolean) => void;
}

// How the lanes sit against each other in time and polarity, one line per
// pair, and the switch that plays them aligned on A's time line.
// Once concluded, the switch is gone: the record already says how the lanes were heard.
export function AlignmentNotice({ alignment, concluded }: { alignment: AlignmentState; concluded: boolean }) {
  const { notices, compensated } = alignment;
  const canCompensate = alignment.canCompensate && !concluded;
  if (notices.length === 0) return null;
  return (
    <div style={{ display: "flex", alignItems: "baseline", gap: 16, flexWrap: "wrap", margin: "4px 0" }}>
      <p data-testid="alignment-notice" role="status" style={{ color: "#ffcf6b", margin: 0 }}>
        {notices.map((notice) => (
          <span key={notice.key} data-testid={`alignment-${notice.key.replace("/", "-")}`} style={{ display: "block" }}>
            {notice.text}
          </span>
        ))}
      </p>
      {canCompensate && (
        <label>
          <input
            type="checkbox"
            data-testid="alignment-compensate"
            checked={compensated}
            onChange={(event) => alignment.setCompensated(event.target.checked)}
          />{" "}
          Compensate offsets and polarity
        </label>
      )}
    </div>
  );
}
