import type { AlignmentNotice as Notice } from "../lib/alignment";

interface AlignmentNoticeProps {
  notices: readonly Notice[];
  compensated: boolean;
  onCompensate: (on: boolean) => void;
}

// How the lanes sit against each other in time and polarity, and the switch
// that plays them aligned on A's time line.
export function AlignmentNotice({ notices, compensated, onCompensate }: AlignmentNoticeProps) {
  if (notices.length === 0) return null;
  return (
    <div data-testid="alignment-notice" role="status" style={{ color: "#ffcf6b", margin: "6px 0" }}>
      {notices.map((notice) => (
        <p key={notice.key} data-testid={`alignment-${notice.key.replace("/", "-")}`} style={{ margin: "2px 0" }}>
          {notice.text}
        </p>
      ))}
      <label style={{ color: "#eee" }}>
        <input
          type="checkbox"
          data-testid="alignment-compensate"
          checked={compensated}
          onChange={(event) => onCompensate(event.target.checked)}
        />{" "}
        Compensate offsets and polarity
      </label>
    </div>
  );
}
