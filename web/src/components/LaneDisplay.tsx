import { useEffect, useRef, useState } from "react";
import type { CSSProperties } from "react";
import type { LaneViews } from "../lib/laneViews";
import type { Region } from "../lib/playhead";
import { caretGlyph, gestureOutcome, pinPlacement, pointerFraction, regionOverlay, timeFraction } from "../lib/display";
import type { Drag, ViewId } from "../lib/display";
import { drawView } from "./drawView";
import type { Pin } from "./types";

export interface LaneDisplayProps {
  testId: string;
  views: LaneViews;
  view: ViewId;
  colour: string;
  height: number;
  duration: number;
  position: number;
  region: Region | null;
  looping: boolean;
  pins?: Pin[];
  activePin?: string | null;
  onSeek: (seconds: number) => void;
  onSelectRegion: (start: number, end: number) => void;
  onActivate?: () => void;
  onPinEnter?: (id: string) => void;
  onPinLeave?: () => void;
  onPinClick?: (id: string) => void;
}

interface Gesture {
  pointerId: number;
  startX: number;
  startFraction: number;
}

// The display element: one canvas with the lane's current view, stretched
// to the box, and the region, playhead and pins laid over it as elements.
export function LaneDisplay(props: LaneDisplayProps) {
  const { testId, views, view, colour, height, duration, position, region, looping, pins, activePin } = props;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const gesture = useRef<Gesture | null>(null);
  const [selection, setSelection] = useState<Drag | null>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (canvas) drawView(canvas, views, view, colour, height);
  }, [views, view, colour, height]);

  const fractionOf = (clientX: number) => {
    const box = boxRef.current!.getBoundingClientRect();
    return pointerFraction(clientX, box.left, box.width);
  };

  const overlay = regionOverlay(selection, region, duration, looping);
  const pinsShown = duration > 0 && pins ? pins : [];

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
        const startFraction = fractionOf(event.clientX);
        gesture.current = { pointerId: event.pointerId, startX: event.clientX, startFraction };
        setSelection({ from: startFraction, to: startFraction });
      }}
      onPointerMove={(event) => {
        const current = gesture.current;
        if (!current || current.pointerId !== event.pointerId) return;
        const to = fractionOf(event.clientX);
        setSelection({ from: current.startFraction, to });
      }}
      onPointerUp={(event) => {
        const current = gesture.current;
        if (!current || current.pointerId !== event.pointerId) return;
        gesture.current = null;
        setSelection(null);
        const outcome = gestureOutcome(current.startX, event.clientX, current.startFraction, fractionOf(event.clientX), duration);
        if (outcome.kind === "seek") {
          props.onSeek(outcome.t);
          props.onActivate?.();
        } else {
          props.onSelectRegion(outcome.a, outcome.b);
        }
      }}
      onPointerCancel={() => {
        gesture.current = null;
        setSelection(null);
      }}
    >
      <canvas ref={canvasRef} style={{ position: "absolute", inset: 0, width: "100%", height: "100%", display: "block" }} />
      {overlay && (
        <div
          data-testid={`${testId}-region`}
          data-looping={overlay.looping ? "true" : "false"}
          style={regionStyle(overlay.left, overlay.width, overlay.looping)}
        />
      )}
      <div
        data-testid={`${testId}-playhead`}
        style={{
          position: "absolute",
          top: 0,
          bottom: 0,
          width: 2,
          background: "#fff",
          left: `${timeFraction(position, duration) * 100}%`,
          pointerEvents: "none",
        }}
      />
      {pinsShown.map((pin) => (
        <PinMark
          key={pin.id}
          testId={`${testId}-caret-${pin.id}`}
          pin={pin}
          fraction={timeFraction(pin.position, duration)}
          active={pin.id === activePin}
          onEnter={props.onPinEnter}
          onLeave={props.onPinLeave}
          onClick={props.onPinClick}
        />
      ))}
    </div>
  );
}

function regionStyle(left: number, width: number, looping: boolean): CSSProperties {
  const edge = `1px solid ${looping ? "#78dc8c" : "#bbb"}`;
  return {
    position: "absolute",
    top: 0,
    bottom: 0,
    left: `${left * 100}%`,
    width: `${width * 100}%`,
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
