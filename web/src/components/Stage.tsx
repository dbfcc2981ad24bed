import type { ReactNode, RefObject } from "react";
import { VIEWS } from "../lib/views/display";
import type { ViewId } from "../lib/views/display";
import { laneColour } from "../lib/core/lanes";
import { ZOOM_STEP } from "../lib/core/timeWindow";
import type { PlayLabel } from "../lib/core/lanes";
import { LaneDisplay } from "./LaneDisplay";
import { AxisRow, liveBorder, type DisplayWiring } from "./Lanes";
import type { LanePicture } from "../lib/views/lanePicture";
import { Ruler } from "./Ruler";
import { PositionReadout } from "./PositionReadout";
import { TransportBar, type TransportBarProps } from "./TransportBar";
import type { Pin } from "./types";

// The notes as the stage display shows them.
export interface StageNotes {
  pins: Pin[];
  activePin: string | null;
  setActivePin: (id: string | null) => void;
}

interface StageProps {
  liveLabel: PlayLabel;
  // Laid over the stage display (the label of a lane shown without a picture).
  overlay?: ReactNode;
  picture: LanePicture;
  wiring: DisplayWiring;
  // The stage display's box: full zoom is measured on it.
  displayRef: RefObject<HTMLDivElement>;
  zoom: { zoomStep: (factor: number) => void; fit: () => void };
  notes: StageNotes;
  onView: (view: ViewId) => void;
  transport: TransportBarProps;
  // Beside the view buttons (the frequency axis's switch), and beneath the
  // stage display on the same axis (the spectrum comparison).
  viewExtra?: ReactNode;
  panel?: ReactNode;
}

export function Stage({ liveLabel, overlay, picture, wiring, displayRef, zoom, notes, onView, transport, viewExtra, panel }: StageProps) {
  return (
    <div data-testid="stage" style={{ marginTop: 12 }}>
      <div style={{ display: "flex", alignItems: "center", gap: "6px 16px", marginBottom: 6, flexWrap: "wrap" }}>
        <span data-testid="live-lane">
          Live: <b>{liveLabel}</b>
        </span>
        <div role="group" aria-label="View" data-testid="view-toggle" style={{ display: "flex", gap: 4 }}>
          {VIEWS.map(({ id, label }) => {
            const current = id === wiring.view;
            return (
              <button
                key={id}
                type="button"
                data-testid={`view-${id}`}
                aria-pressed={current}
                onClick={() => onView(id)}
                style={{ fontWeight: current ? "bold" : "normal", textDecoration: current ? "underline" : "none" }}
              >
                {label}
              </button>
            );
          })}
        </div>
        {viewExtra}
        <div role="group" aria-label="Zoom" style={{ display: "flex", gap: 4 }}>
          <button type="button" data-testid="zoom-in" title="Zoom in (ctrl+wheel or pinch on a display)" onClick={() => zoom.zoomStep(ZOOM_STEP)}>
            Zoom in
          </button>
          <button type="button" data-testid="zoom-out" title="Zoom out" onClick={() => zoom.zoomStep(1 / ZOOM_STEP)}>
            Zoom out
          </button>
          <button type="button" data-testid="zoom-fit" title="Show the whole session" onClick={zoom.fit}>
            Fit
          </button>
        </div>
        <PositionReadout playhead={wiring.playhead} duration={wiring.duration} rate={picture.sampleRate} onSeek={wiring.onSeek} />
      </div>
      <div style={{ borderLeft: liveBorder(false) }}>
        <AxisRow>
          <Ruler window={wiring.window} onScroll={wiring.onScroll} />
        </AxisRow>
        <AxisRow>
          <div ref={displayRef} style={{ position: "relative" }}>
          <LaneDisplay
            testId="stage-waveform"
            {...wiring}
            picture={picture}
            colour={laneColour(liveLabel)}
            height={96}
            pins={notes.pins}
            activePin={notes.activePin}
            onPinEnter={notes.setActivePin}
            onPinLeave={() => notes.setActivePin(null)}
            onPinClick={notes.setActivePin}
          />
          {overlay}
          </div>
        </AxisRow>
        {panel && <AxisRow>{panel}</AxisRow>}
      </div>
      <TransportBar {...transport} />
    </div>
  );
}

// A lane's name written over an empty stage display.
export function StageLabel({ text }: { text: string }) {
  return (
    <span
      style={{
        position: "absolute",
        inset: 0,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        fontSize: 40,
        fontWeight: "bold",
        color: "#d8d8d8",
        pointerEvents: "none",
      }}
    >
      {text}
    </span>
  );
}
