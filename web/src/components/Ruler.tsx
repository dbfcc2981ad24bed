import { useRef } from "react";
import { useBoxWidth } from "./useBoxWidth";
import { rulerTicks, type TimeWindow } from "../lib/core/timeWindow";

interface RulerProps {
  window: TimeWindow;
  onScroll: (seconds: number) => void;
}

const RULER_HEIGHT = 22;

// The time ruler over the stage: ticks with m:ss.mmm labels for the shown
// window. Dragging it scrolls the window (the content follows the pointer).
export function Ruler({ window, onScroll }: RulerProps) {
  const [boxRef, width] = useBoxWidth<HTMLDivElement>();
  const drag = useRef<{ pointerId: number; x: number } | null>(null);

  const span = window.end - window.start;
  const ticks = rulerTicks(window, width);
  return (
    <div
      ref={boxRef}
      data-testid="ruler"
      data-start={window.start}
      data-end={window.end}
      style={{ position: "relative", height: RULER_HEIGHT, background: "#161616", overflow: "hidden", cursor: "grab", touchAction: "none", userSelect: "none" }}
      onPointerDown={(event) => {
        event.currentTarget.setPointerCapture(event.pointerId);
        drag.current = { pointerId: event.pointerId, x: event.clientX };
      }}
      onPointerMove={(event) => {
        const current = drag.current;
        if (!current || current.pointerId !== event.pointerId || width <= 0) return;
        const dx = event.clientX - current.x;
        current.x = event.clientX;
        if (dx !== 0) onScroll((-dx / width) * span);
      }}
      onPointerUp={() => {
        drag.current = null;
      }}
      onPointerCancel={() => {
        drag.current = null;
      }}
    >
      {ticks.map((tick) => (
        <span
          key={tick.t}
          data-testid="ruler-tick"
          data-t={tick.t}
          style={{
            position: "absolute",
            left: `${tick.fraction * 100}%`,
            top: 0,
            bottom: 0,
            borderLeft: "1px solid #555",
            paddingLeft: 3,
            fontSize: 11,
            lineHeight: `${RULER_HEIGHT}px`,
            color: "#aaa",
            fontVariantNumeric: "tabular-nums",
            whiteSpace: "nowrap",
          }}
        >
          {tick.label}
        </span>
      ))}
    </div>
  );
}
