import type { ComponentProps } from "react";
import type { LaneViews } from "../lib/laneViews";
import { VIEWS } from "../lib/display";
import type { ViewId } from "../lib/display";
import { laneColour } from "../lib/lanes";
import type { LaneLabel } from "../lib/lanes";
import { formatTime } from "../lib/timeFormat";
import { LaneDisplay } from "./LaneDisplay";
import type { DisplayWiring } from "./Lanes";
import { TransportBar } from "./TransportBar";
import type { Pin } from "./types";

interface StageProps {
  liveLabel: LaneLabel;
  views: LaneViews;
  wiring: DisplayWiring;
  pins: Pin[];
  activePin: string | null;
  onView: (view: ViewId) => void;
  onPinEnter: (id: string) => void;
  onPinLeave: () => void;
  onPinClick: (id: string) => void;
  transport: ComponentProps<typeof TransportBar>;
}

export function Stage({ liveLabel, views, wiring, pins, activePin, onView, transport, ...pinHandlers }: StageProps) {
  return (
    <div data-testid="stage" style={{ marginTop: 12 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 16, marginBottom: 6 }}>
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
        <span data-testid="transport-position" style={{ marginLeft: "auto", fontVariantNumeric: "tabular-nums" }}>
          {formatTime(wiring.position)} / {formatTime(wiring.duration)}
        </span>
      </div>
      <LaneDisplay
        testId="stage-waveform"
        {...wiring}
        views={views}
        colour={laneColour(liveLabel)}
        height={96}
        pins={pins}
        activePin={activePin}
        onPinEnter={pinHandlers.onPinEnter}
        onPinLeave={pinHandlers.onPinLeave}
        onPinClick={pinHandlers.onPinClick}
      />
      <TransportBar {...transport} />
    </div>
  );
}
