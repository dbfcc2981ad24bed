import type { ReactNode } from "react";
import type { LaneViews } from "../lib/laneViews";
import type { ViewId } from "../lib/display";
import type { Region } from "../lib/playhead";
import { laneColour } from "../lib/lanes";
import type { LaneLabel } from "../lib/lanes";
import { LaneDisplay } from "./LaneDisplay";
import { Stars } from "./Stars";

// What every lane display shares: the engine's mirrors and its callbacks.
export interface DisplayWiring {
  view: ViewId;
  duration: number;
  position: number;
  region: Region | null;
  looping: boolean;
  onSeek: (seconds: number) => void;
  onSelectRegion: (start: number, end: number) => void;
}

export function LiveMarker({ label, live }: { label: LaneLabel; live: boolean }) {
  return (
    <span data-testid={`live-marker-${label}`} style={{ whiteSpace: "pre" }}>
      {live ? "● " : "  "}
    </span>
  );
}

const liveBorder = (live: boolean) => `3px solid ${live ? "#fff" : "transparent"}`;

// The stars a preferred lane carries next to its label.
export function PreferredStars({ label, preferred }: { label: LaneLabel; preferred: { label: string; confidence: number } | null }) {
  if (!preferred || preferred.label !== label) return null;
  return (
    <>
      {" "}
      <Stars
        testId={`verdict-stars-${label}`}
        confidence={preferred.confidence}
        title={`Preferred — confidence ${preferred.confidence}/5`}
      />
    </>
  );
}

interface LaneRowProps {
  label: LaneLabel;
  name?: string;
  views: LaneViews;
  live: boolean;
  wiring: DisplayWiring;
  onActivate: () => void;
  extra?: ReactNode;
}

// One lane: a label area and the lane's own display. Clicking either makes
// the lane live; a click on the display also seeks.
export function LaneRow({ label, name, views, live, wiring, onActivate, extra }: LaneRowProps) {
  return (
    <div
      data-testid={`lane-${label}`}
      data-live={live ? "true" : "false"}
      style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 6, borderLeft: liveBorder(live) }}
    >
      <div
        onClick={onActivate}
        // A fixed width keeps every lane's display on the same time axis;
        // long names wrap inside it rather than push the display aside.
        style={{ width: 90, flex: "none", cursor: "pointer", paddingLeft: 4, overflowWrap: "anywhere", fontSize: 13 }}
        title={name}
      >
        {/* Two lines at most, so a long name never hides the stars below it
            nor makes the row taller than its display. */}
        <span style={{ display: "-webkit-box", WebkitBoxOrient: "vertical", WebkitLineClamp: 2, overflow: "hidden" }}>
          <LiveMarker label={label} live={live} />
          <b>{label}</b>
          {name !== undefined && ` ${name}`}
        </span>
        {extra}
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <LaneDisplay
          testId={`waveform-${label}`}
          {...wiring}
          views={views}
          colour={laneColour(label)}
          height={48}
          onActivate={onActivate}
        />
      </div>
    </div>
  );
}

interface SwitchButtonsProps {
  liveLabel: LaneLabel;
  preferred: { label: string; confidence: number } | null;
  onActivate: (label: LaneLabel) => void;
}

// The blind layout: no per-lane displays and no names, only the labels.
export function SwitchButtons({ liveLabel, preferred, onActivate }: SwitchButtonsProps) {
  return (
    <div role="group" aria-label="Switch candidate" data-testid="switch-buttons" style={{ display: "flex", gap: 8, marginTop: 8 }}>
      {(["A", "B"] as const).map((label) => {
        const live = liveLabel === label;
        return (
          <button
            key={label}
            type="button"
            data-testid={`switch-${label}`}
            data-live={live ? "true" : "false"}
            aria-pressed={live}
            onClick={() => onActivate(label)}
            style={{ borderLeft: liveBorder(live), padding: "6px 16px" }}
          >
            <LiveMarker label={label} live={live} />
            <b>{label}</b>
            <PreferredStars label={label} preferred={preferred} />
          </button>
        );
      })}
    </div>
  );
}
