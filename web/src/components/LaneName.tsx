import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { middleEllipsis } from "../lib/core/middleEllipsis";

interface LaneNameProps {
  name: string;
  // The full path, shown on hover (title) and on keyboard focus (a tip).
  path?: string;
  testId: string;
  onActivate: () => void;
  // How the lane is heard when not as it is, e.g. "5.1 → stereo downmix".
  note?: string;
  // The other lanes' names: a shortened name keeps what tells it apart.
  others?: readonly string[];
}

let measureContext: CanvasRenderingContext2D | null = null;

function textWidth(text: string, font: string): number {
  measureContext ??= document.createElement("canvas").getContext("2d");
  if (!measureContext) return text.length * 7;
  measureContext.font = font;
  return measureContext.measureText(text).width;
}

const PAD_PX = 4;
const NO_OTHERS: readonly string[] = [];

// A lane's file name laid over the top left of its display: the whole name
// when it fits the display's width, else shortened in the middle around
// what tells it apart from the other lanes' names. Clicking
// it makes the lane live like the label area does.
export function LaneName({ name, path, testId, onActivate, note, others = NO_OTHERS }: LaneNameProps) {
  const ref = useRef<HTMLSpanElement>(null);
  const [room, setRoom] = useState(0);
  const [font, setFont] = useState("");
  const [focused, setFocused] = useState(false);

  useLayoutEffect(() => {
    const element = ref.current;
    const box = element?.parentElement;
    if (!element || !box) return;
    setFont(getComputedStyle(element).font);
    const observer = new ResizeObserver(() => setRoom(box.clientWidth - 4 * PAD_PX));
    observer.observe(box);
    return () => observer.disconnect();
  }, []);

  const noted = note ? ` \u00b7 ${note}` : "";
  // The note stays whole; the name is shortened to leave it room.
  const shown = useMemo(
    () => (room > 0 && font ? middleEllipsis(name, (text) => textWidth(text + noted, font) <= room, others) : name),
    [name, noted, room, font, others],
  );
  const full = path ?? name;
  return (
    <span
      ref={ref}
      data-testid={testId}
      data-name={name}
      tabIndex={0}
      title={full}
      aria-label={full}
      // A pointer shows the path by hovering; only the keyboard focuses the name.
      onMouseDown={(event) => event.preventDefault()}
      onClick={onActivate}
      onFocus={() => setFocused(true)}
      onBlur={() => setFocused(false)}
      style={{
        position: "absolute",
        top: 2,
        left: PAD_PX,
        fontSize: 12,
        lineHeight: "16px",
        padding: `0 ${PAD_PX}px`,
        background: "rgba(0,0,0,0.6)",
        color: "#eee",
        whiteSpace: "pre",
        cursor: "pointer",
        zIndex: 2,
      }}
    >
      {shown}
      {noted && <span data-testid={`${testId}-note`}>{noted}</span>}
      {focused && (
        <span
          data-testid={`${testId}-path`}
          role="tooltip"
          style={{
            position: "absolute",
            top: "100%",
            left: 0,
            marginTop: 2,
            padding: "2px 6px",
            background: "#222",
            border: "1px solid #555",
            whiteSpace: "pre",
            zIndex: 3,
          }}
        >
          {full}
        </span>
      )}
    </span>
  );
}
