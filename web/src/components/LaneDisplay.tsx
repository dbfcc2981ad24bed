import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { CSSProperties } from "react";
import type { Region } from "../lib/core/playhead";
import { axisFraction, caretGlyph, gestureOutcome, pinPlacement, pointerFraction, regionOverlay } from "../lib/views/display";
import type { Drag, ViewId } from "../lib/views/display";
import { fractionToTime, isFit, type TimeWindow } from "../lib/core/timeWindow";
import { drawView } from "./drawView";
import type { LanePicture } from "../lib/views/lanePicture";
import type { Pin } from "./types";
import type { FrequencyScale } from "../lib/dsp/spectrogram";
import type { PlayheadClock } from "../lib/core/playheadClock";
import { sameRuns, type UndrawnRun } from "../lib/views/undrawn";

export interface LaneDisplayProps {
  testId: string;
  picture: LanePicture;
  view: ViewId;
  // The spectral view's frequency axis.
  frequencyScale?: FrequencyScale;
  colour: string;
  height: number;
  duration: number;
  window: TimeWindow;
  playhead: PlayheadClock;
  region: Region | null;
  looping: boolean;
  pins?: Pin[];
  activePin?: string | null;
  onSeek: (seconds: number) => void;
  onSelectRegion: (start: number, end: number) => void;
  // Ctrl+wheel or pinch: factor below 1 zooms in, around `anchor` seconds.
  onZoom: (factor: number, anchor: number) => void;
  // Plain wheel: move the window by this many seconds.
  onScroll: (seconds: number) => void;
  onActivate?: () => void;
  onPinEnter?: (id: string) => void;
  onPinLeave?: () => void;
  onPinClick?: (id: string) => void;
}

interface Gesture {
  pointerId: number;
  startX: number;
  startFraction: number;
  startTime: number;
}

// Wheel deltas in lines or pages are turned into pixels at these sizes.
const LINE_PX = 16;
const WHEEL_ZOOM_PER_PX = 0.002;

// The display element: one canvas with the lane's current view over the
// shown time window, drawn at the device's pixel ratio, and the region,
// playhead and pins laid over it as elements on the same axis.
export function LaneDisplay(props: LaneDisplayProps) {
  const { testId, picture, view, frequencyScale, colour, height, duration, window, playhead, region, looping, pins, activePin } = props;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const gesture = useRef<Gesture | null>(null);
  // Pointers down on the display, for a two-finger pinch on a touch screen.
  const touches = useRef(new Map<number, number>());
  const pinchSpan = useRef<number | null>(null);
  const [selection, setSelection] = useState<Drag | null>(null);
  const [boxWidth, setBoxWidth] = useState(0);
  const [pixelRatio, setPixelRatio] = useState(() => globalThis.devicePixelRatio || 1);
  const [undrawn, setUndrawn] = useState<UndrawnRun[]>([]);
  const fit = isFit(window, duration);
  const { start, end } = window;

  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const measure = () => {
      setBoxWidth(box.getBoundingClientRect().width);
      setPixelRatio(globalThis.devicePixelRatio || 1);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || boxWidth <= 0) return;
    const runs = drawView(canvas, picture, view, colour, { window: { start, end }, fit, cssWidth: boxWidth, cssHeight: height, pixelRatio, frequencyScale });
    // Rendered again only when the stretches change, not at every redraw.
    setUndrawn((shown) => (sameRuns(shown, runs) ? shown : runs));
  }, [picture, view, frequencyScale, colour, height, start, end, fit, boxWidth, pixelRatio]);

  const fractionOf = (clientX: number) => {
    const box = boxRef.current!.getBoundingClientRect();
    return pointerFraction(clientX, box.left, box.width);
  };
  const timeAt = (clientX: number) => fractionToTime(fractionOf(clientX), window);

  // React's wheel listener is passive, so it could not keep the page from
  // scrolling or zooming; this one is registered as not passive.
  const wheel = useRef<(event: WheelEvent) => void>(() => {});
  wheel.current = (event: WheelEvent) => {
    const unit = event.deltaMode === 1 ? LINE_PX : event.deltaMode === 2 ? boxWidth : 1;
    if (event.ctrlKey || event.metaKey) {
      event.preventDefault();
      props.onZoom(Math.exp(event.deltaY * unit * WHEEL_ZOOM_PER_PX), timeAt(event.clientX));
      return;
    }
    // A fitted window has nowhere to scroll, so the page keeps the wheel.
    if (fit || boxWidth <= 0) return;
    event.preventDefault();
    const pixels = (Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY) * unit;
    props.onScroll((pixels / boxWidth) * (window.end - window.start));
  };
  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const listener = (event: WheelEvent) => wheel.current(event);
    box.addEventListener("wheel", listener, { passive: false });
    return () => box.removeEventListener("wheel", listener);
  }, []);

  const overlay = regionOverlay(selection, region, window, looping);
  const pinsShown = (pins ?? [])
    .map((pin) => ({ pin, fraction: axisFraction(pin.position, window, duration) }))
    .filter((shown): shown is { pin: Pin; fraction: number } => shown.fraction !== null);

  return (
    <div
      ref={boxRef}
      data-testid={testId}
      data-view={view}
      style={{
        position: "relative",
        width: "100%",
        height,
        background: "#111",
        cursor: "pointer",
        overflow: "hidden",
        touchAction: "none",
      }}
      onPointerDown={(event) => {
        event.currentTarget.setPointerCapture(event.pointerId);
        touches.current.set(event.pointerId, event.clientX);
        if (touches.current.size === 2) {
          // A second finger turns the gesture into a pinch: no seek, no region.
          gesture.current = null;
          setSelection(null);
          pinchSpan.current = touchSpan(touches.current);
          return;
        }
        if (touches.current.size > 2) return;
        const startFraction = fractionOf(event.clientX);
        gesture.current = { pointerId: event.pointerId, startX: event.clientX, startFraction, startTime: fractionToTime(startFraction, window) };
        setSelection({ from: startFraction, to: startFraction });
      }}
      onPointerMove={(event) => {
        if (touches.current.has(event.pointerId)) touches.current.set(event.pointerId, event.clientX);
        if (pinchSpan.current !== null && touches.current.size === 2) {
          const span = touchSpan(touches.current);
          const [x1, x2] = [...touches.current.values()];
          // Fingers moving apart (a wider span) zoom in around their midpoint.
          props.onZoom(pinchSpan.current / span, timeAt((x1 + x2) / 2));
          pinchSpan.current = span;
          return;
        }
        const current = gesture.current;
        if (!current || current.pointerId !== event.pointerId) return;
        const to = fractionOf(event.clientX);
        setSelection({ from: current.startFraction, to });
      }}
      onPointerUp={(event) => {
        touches.current.delete(event.pointerId);
        if (touches.current.size < 2) pinchSpan.current = null;
        const current = gesture.current;
        if (!current || current.pointerId !== event.pointerId) return;
        gesture.current = null;
        setSelection(null);
        const outcome = gestureOutcome(current.startX, event.clientX, current.startTime, timeAt(event.clientX));
        if (outcome.kind === "seek") {
          props.onSeek(outcome.t);
          props.onActivate?.();
        } else {
          props.onSelectRegion(outcome.a, outcome.b);
        }
      }}
      onPointerCancel={(event) => {
        touches.current.delete(event.pointerId);
        if (touches.current.size < 2) pinchSpan.current = null;
        gesture.current = null;
        setSelection(null);
      }}
    >
      <canvas ref={canvasRef} style={{ position: "absolute", inset: 0, width: "100%", height: "100%", display: "block" }} />
      {undrawn.map((run, i) => (
        <NotYetDrawn key={i} testId={`${testId}-undrawn`} run={run} />
      ))}
      {overlay && (
        <div
          data-testid={`${testId}-region`}
          data-looping={overlay.looping ? "true" : "false"}
          style={regionStyle(overlay.left, overlay.width, overlay.looping)}
        />
      )}
      <PlayheadLine testId={testId} clock={playhead} window={window} duration={duration} boxWidth={boxWidth} />
      {pinsShown.map(({ pin, fraction }) => (
        <PinMark
          key={pin.id}
          testId={`${testId}-caret-${pin.id}`}
          pin={pin}
          fraction={fraction}
          active={pin.id === activePin}
          onEnter={props.onPinEnter}
          onLeave={props.onPinLeave}
          onClick={props.onPinClick}
        />
      ))}
    </div>
  );
}

// A stretch whose pictures are not yet computed: hatched and named, so
// that it never reads as silence.
function NotYetDrawn({ testId, run }: { testId: string; run: UndrawnRun }) {
  return (
    <div
      data-testid={testId}
      style={{
        position: "absolute",
        top: 0,
        bottom: 0,
        left: `${run.from * 100}%`,
        width: `${(run.to - run.from) * 100}%`,
        background: "repeating-linear-gradient(135deg, #2c2c2c 0 4px, #161616 4px 9px)",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        overflow: "hidden",
        whiteSpace: "nowrap",
        pointerEvents: "none",
      }}
    >
      <span style={{ fontSize: 11, lineHeight: "13px", padding: "0 4px", color: "#aaa", background: "#111" }}>not yet drawn</span>
    </div>
  );
}

// Horizontal distance between the two fingers, never so small that one
// jittery pixel becomes a huge zoom step.
const MIN_PINCH_SPAN_PX = 8;
function touchSpan(touches: Map<number, number>): number {
  const [x1, x2] = [...touches.values()];
  return Math.max(Math.abs(x1 - x2), MIN_PINCH_SPAN_PX);
}

function regionStyle(left: number, width: number, looping: boolean): CSSProperties {
  const edge = `1px solid ${looping ? "#78dc8c" : "#bbb"}`;
  return {
    position: "absolute",
    top: 0,
    bottom: 0,
    left: `${left * 100}%`,
    width: `${width * 100}%`,
    // A region of a single sample at full zoom still shows.
    minWidth: 1,
    background: looping ? "rgba(120,220,140,0.28)" : "rgba(255,255,255,0.16)",
    borderLeft: edge,
    borderRight: edge,
    boxSizing: "border-box",
    pointerEvents: "none",
  };
}

interface PinMarkProps {
  testId: string;
  pin: Pin;
  fraction: number;
  active: boolean;
  onEnter?: (id: string) => void;
  onLeave?: () => void;
  onClick?: (id: string) => void;
}

function PinMark({ testId, pin, fraction, active, onEnter, onLeave, onClick }: PinMarkProps) {
  const placement = pinPlacement(pin.candidate);
  const vertical: CSSProperties =
    placement === "top" ? { top: 0 } : placement === "bottom" ? { bottom: 0 } : { top: "50%" };
  return (
    <span
      data-testid={testId}
      data-caret-candidate={pin.candidate ?? "none"}
      data-active={active ? "true" : "false"}
      // The display beneath must never see a press on a pin, or it would seek.
      onPointerDown={(event) => event.stopPropagation()}
      onPointerUp={(event) => event.stopPropagation()}
      onPointerEnter={() => onEnter?.(pin.id)}
      onPointerLeave={() => onLeave?.()}
      onClick={() => onClick?.(pin.id)}
      style={{
        position: "absolute",
        left: `${fraction * 100}%`,
        ...vertical,
        transform: `translate(-50%, ${placement === "middle" ? "-50%" : "0"})`,
        fontSize: 12,
        lineHeight: 1,
        color: active ? "#fff" : "#bbb",
        textShadow: active ? "0 0 4px #fff" : "none",
        userSelect: "none",
        cursor: "pointer",
      }}
    >
      {caretGlyph(pin.candidate)}
    </span>
  );
}

// The playhead line, the one part of a display that moves every frame while
// playing: the clock moves it directly, without a render. Moved by a
// transform on a layer of its own: moving it by `left` laid out and
// repainted the display beneath each time.
function PlayheadLine({ testId, clock, window, duration, boxWidth }: { testId: string; clock: PlayheadClock; window: TimeWindow; duration: number; boxWidth: number }) {
  const line = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const place = () => {
      const element = line.current;
      if (!element) return;
      const fraction = axisFraction(clock.snapshot(), window, duration);
      element.style.display = fraction === null ? "none" : "block";
      if (fraction !== null) element.style.transform = `translateX(${fraction * boxWidth}px)`;
    };
    place();
    return clock.subscribe(place);
  }, [clock, window, duration, boxWidth]);
  return (
    <div
      ref={line}
      data-testid={`${testId}-playhead`}
      style={{ position: "absolute", top: 0, bottom: 0, left: 0, width: 2, background: "#fff", willChange: "transform", pointerEvents: "none" }}
    />
  );
}
