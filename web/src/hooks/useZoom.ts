import { useEffect, useRef, useState, type RefObject } from "react";
import { fitWindow, followPlayhead, minSpan, scrollBy, zoomAround, type TimeWindow } from "../lib/core/timeWindow";
import type { EngineControls } from "./useEngineMirror";

export interface Zoom {
  // The window as chosen; null is the fit-all view of the whole session.
  chosen: TimeWindow | null;
  // The window every display shows.
  shown: TimeWindow;
  // Zooms by `factor` (below 1 zooms in) around `anchor` seconds.
  zoomBy: (factor: number, anchor: number) => void;
  // The buttons: around the playhead when it is in view, else the middle.
  zoomStep: (factor: number) => void;
  scroll: (seconds: number) => void;
  fit: () => void;
  // For the stage display's box, which full zoom is measured on.
  displayRef: RefObject<HTMLDivElement>;
}

// The common time window of every display. Full zoom depends on the
// display's width and the session's rate; the stage display stands for all
// displays, measured at the moment of zooming. While playing, a zoomed
// window turns to the page that holds the playhead as soon as it leaves.
export function useZoom(engine: Pick<EngineControls, "mirror" | "playhead" | "onFrame">, rate: number | undefined): Zoom {
  const { mirror, playhead, onFrame } = engine;
  const duration = mirror.duration;
  const [chosen, setChosen] = useState<TimeWindow | null>(null);
  const displayRef = useRef<HTMLDivElement>(null);
  const chosenRef = useRef(chosen);
  chosenRef.current = chosen;

  useEffect(
    () =>
      onFrame((position, engineDuration) => {
        // Set only when it turns: even an unchanged state set renders the workbench.
        const current = chosenRef.current;
        const turned = current === null ? null : followPlayhead(current, position, engineDuration);
        if (turned !== current) setChosen(turned);
      }),
    [onFrame],
  );

  const shown = chosen ?? fitWindow(duration);
  const zoomBy = (factor: number, anchor: number) => {
    const box = displayRef.current;
    // Without a display there is nothing to zoom.
    if (!box || rate === undefined) return;
    setChosen((current) => {
      const narrowest = minSpan(box.getBoundingClientRect().width, rate);
      const next = zoomAround(current ?? fitWindow(duration), factor, anchor, duration, narrowest);
      return next.start <= 0 && next.end >= duration ? null : next;
    });
  };
  const zoomStep = (factor: number) => {
    const { start, end } = shown;
    const position = playhead.snapshot();
    const inView = position >= start && position <= end;
    zoomBy(factor, inView ? position : (start + end) / 2);
  };
  const scroll = (seconds: number) => setChosen((current) => (current === null ? null : scrollBy(current, seconds, duration)));
  const fit = () => setChosen(null);
  return { chosen, shown, zoomBy, zoomStep, scroll, fit, displayRef };
}
