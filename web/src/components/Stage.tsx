import type { ComponentProps, ReactNode } from "react";
import { VIEWS } from "../lib/views/display";
import type { ViewId } from "../lib/views/display";
import { laneColour } from "../lib/core/lanes";
import type { PlayLabel } from "../lib/core/lanes";
import { LaneDisplay } from "./LaneDisplay";
import { AxisRow, liveBorder, type DisplayWiring } from "./Lanes";
import type { LanePicture } from "../lib/views/lanePicture";
import { Ruler } from "./Ruler";
import { PositionReadout } from "./PositionReadout";
import { TransportBar } from "./TransportBar";
import type { Pin } from "./types";

interface StageProps {
  liveLabel: PlayLabel;
  // Laid over the stage display (the label of a lane shown without a picture).
  overlay?: ReactNode;
  picture: LanePicture;
  wiring: DisplayWiring;
  onZoomIn: () => void;
  onZoomOut: () => void;
  onZoomFit: () => void;
  pins: Pin[];
  activePin: string | null;
  onView: (view: ViewId) => void;
  onPinEnter: (id: string) => void;
  onPinLeave: () => void;
  onPinClick: (id: string) => void;
  transport: ComponentProps<typeof TransportBar>;
  // Beside the view buttons (the frequency axis's switch), and beneath the
  // stage display on the same axis (the spectrum comparison).
  viewExtra?: ReactNode;
  panel?: ReactNode;
}

export function Stage({ liveLabel, overlay, picture, wiring, pins, activePin, onView, transport, onZoomIn, onZoomOut, onZoomFit, viewExtra, panel, ...pinHandlers }: StageProps) {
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
          <button type="button" data-testid="zoom-in" title="Zoom in (ctrl+wheel or pinch on a display)" onClick={onZoomIn}>
            Zoom in
          </button>
          <button type="button" data-testid="zoom-out" title="Zoom out" onClick={onZoomOut}>
            Zoom out
          </button>
          <button type="button" data-testid="zoom-fit" title="Show the whole session" onClick={onZoomFit}>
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
          <div style={{ position: "relative" }}>
          <LaneDisplay
            testId="stage-waveform"
            {...wiring}
            picture={picture}
            colour={laneColour(liveLabel)}
            height={96}
            pins={pins}
            activePin={activePin}
            onPinEnter={pinHandlers.onPinEnter}
            onPinLeave={pinHandlers.onPinLeave}
            onPinClick={pinHandlers.onPinClick}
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
