import type { AlignmentNotice as Notice } from "../lib/session/alignment";

interface AlignmentNoticeProps {
  notices: readonly Notice[];
  canCompensate: boolean;
  compensated: boolean;
  onCompensate: (on: boolean) => void;
}

// How the lanes sit against each other in time and polarity, one line per
// pair, and the switch that plays them aligned on A's time line.
export function AlignmentNotice({ notices, canCompensate, compensated, onCompensate }: AlignmentNoticeProps) {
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
            onChange={(event) => onCompensate(event.target.checked)}
          />{" "}
          Compensate offsets and polarity
        </label>
      )}
    </div>
  );
}
