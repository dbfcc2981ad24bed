import { useMemo, type ReactNode } from "react";
import type { ViewId } from "../lib/views/display";
import type { Region } from "../lib/core/playhead";
import type { TimeWindow } from "../lib/core/timeWindow";
import type { FrequencyScale } from "../lib/dsp/spectrogram";
import { laneColour } from "../lib/core/lanes";
import type { LaneLabel, PlayLabel } from "../lib/core/lanes";
import { LaneDisplay } from "./LaneDisplay";
import type { LanePicture } from "../lib/views/lanePicture";
import { Stars } from "./Stars";
import { LaneName } from "./LaneName";
import type { PlayheadClock } from "../lib/core/playheadClock";
import type { CandidatePair, SessionDocument } from "../lib/core/session";

// What every lane display shares: the engine's mirrors, the common time
// window and the callbacks.
export interface DisplayWiring {
  view: ViewId;
  frequencyScale: FrequencyScale;
  duration: number;
  window: TimeWindow;
  playhead: PlayheadClock;
  region: Region | null;
  looping: boolean;
  onSeek: (seconds: number) => void;
  onSelectRegion: (start: number, end: number) => void;
  onZoom: (factor: number, anchor: number) => void;
  onScroll: (seconds: number) => void;
}

// The width of every row's label area. The stage, the ruler and every lane
// display start after it, so one instant has one x on all of them.
export const LABEL_AREA_PX = 90;
const ROW_GAP_PX = 8;

// A lane's display, and the space above each lane's row. With its readouts
// in a line beneath the picture, a row is about as tall as it was with them
// laid over a 48 px picture, so the top block with two lanes and Δ still
// takes less than half of a 900 px window and stays in view.
export const LANE_DISPLAY_PX = 40;
export const LANE_ROW_GAP_PX = 4;

interface AxisRowProps {
  label?: ReactNode;
  children: ReactNode;
  onLabelClick?: () => void;
  title?: string;
  labelTestId?: string;
}

// A row on the common time axis: the label area, then the display. A label
// area that does something is a button to the keyboard too: Tab reaches it,
// Enter or Space presses it.
export function AxisRow({ label, children, onLabelClick, title, labelTestId }: AxisRowProps) {
  return (
    <div style={{ display: "flex", alignItems: "center", gap: ROW_GAP_PX }}>
      <div
        data-testid={labelTestId}
        role={onLabelClick ? "button" : undefined}
        tabIndex={onLabelClick ? 0 : undefined}
        onClick={onLabelClick}
        onKeyDown={(event) => {
          if (!onLabelClick || (event.key !== "Enter" && event.key !== " ")) return;
          event.preventDefault();
          onLabelClick();
        }}
        title={title}
        // Long names wrap inside the fixed width rather than push the display aside.
        style={{ width: LABEL_AREA_PX, flex: "none", cursor: onLabelClick ? "pointer" : "default", paddingLeft: 4, overflowWrap: "anywhere", fontSize: 13, boxSizing: "border-box" }}
      >
        {label}
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>{children}</div>
    </div>
  );
}

export function LiveMarker({ label, live }: { label: PlayLabel; live: boolean }) {
  return (
    <span data-testid={`live-marker-${label}`} style={{ whiteSpace: "pre" }}>
      {live ? "● " : "  "}
    </span>
  );
}

// Rows without a live marker (the stage, the ruler) carry the same border,
// transparent, so every display starts at the same x.
export const liveBorder = (live: boolean) => `3px solid ${live ? "#fff" : "transparent"}`;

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
  path?: string;
  picture: LanePicture;
  live: boolean;
  wiring: DisplayWiring;
  onActivate: () => void;
  extra?: ReactNode;
  // The lane's meters, beneath its display.
  meter?: ReactNode;
  // How the lane is heard when not channel for channel: "5.1 → stereo downmix".
  note?: string;
  // The other lanes' names, which a shortened name must stay apart from.
  others?: readonly string[];
}

// One lane: a label area and the lane's own display. Clicking either makes
// the lane live; a click on the display also seeks.
export function LaneRow({ label, name, path, picture, live, wiring, onActivate, extra, meter, note, others }: LaneRowProps) {
  return (
    <div
      data-testid={`lane-${label}`}
      data-live={live ? "true" : "false"}
      style={{ marginTop: LANE_ROW_GAP_PX, borderLeft: liveBorder(live) }}
    >
      <AxisRow
        onLabelClick={onActivate}
        labelTestId={`lane-label-${label}`}
        label={
          <>
            <LiveMarker label={label} live={live} />
            <b>{label}</b>
            {name !== undefined && " "}
            {extra}
          </>
        }
      >
        {/* The name sits over the display, where the whole width is room for it. */}
        <div style={{ position: "relative" }}>
          <LaneDisplay
            testId={`waveform-${label}`}
            {...wiring}
            picture={picture}
            colour={laneColour(label)}
            height={LANE_DISPLAY_PX}
            onActivate={onActivate}
          />
          {name !== undefined && <LaneName name={name} path={path} testId={`lane-name-${label}`} onActivate={onActivate} note={note} others={others} />}
        </div>
        {meter}
      </AxisRow>
    </div>
  );
}

interface SwitchButtonsProps {
  liveLabel: PlayLabel;
  preferred: { label: string; confidence: number } | null;
  // File names, known only once the conclusion has revealed them.
  revealed: Record<string, string>;
  onActivate: (label: LaneLabel) => void;
}

// The blind layout: no per-lane displays and no names, only the labels,
// until the reveal names the files.
export function SwitchButtons({ liveLabel, preferred, revealed, onActivate }: SwitchButtonsProps) {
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
            {revealed[label] !== undefined && <span data-testid={`switch-name-${label}`}>{` ${revealed[label]}`}</span>}
            <PreferredStars label={label} preferred={preferred} />
          </button>
        );
      })}
    </div>
  );
}

interface LaneRowsProps {
  session: SessionDocument;
  pair: CandidatePair;
  // A lane's picture as it now plays; undefined while the lane has none.
  picture: (label: LaneLabel) => LanePicture | undefined;
  meter: (label: LaneLabel) => ReactNode;
  live: PlayLabel;
  wiring: DisplayWiring;
  onActivate: (label: LaneLabel) => void;
  preferred: { label: string; confidence: number } | null;
  // File names, known only once the conclusion has revealed them.
  revealed: Record<string, string>;
  // Per lane heard through a stereo downmix, what the lane's name says of it.
  notes: Partial<Record<LaneLabel, string>>;
}

// The source's row, then A and B: rows with their displays and names in an
// open session, the switch buttons in a blind one (with the meters once the
// reveal has named the files).
export function LaneRows({ session, pair, picture, meter, live, wiring, onActivate, preferred, revealed, notes }: LaneRowsProps) {
  const source = session.source;
  const sourcePicture = picture("SRC");
  const sourceName = source?.name;
  // Kept while the names stay, so a zoom does not shorten them again.
  const names = useMemo(
    () => [sourceName, pair.a.name, pair.b.name].filter((name): name is string => name !== undefined),
    [sourceName, pair.a.name, pair.b.name],
  );
  return (
    <>
      {source && sourcePicture && (
        <LaneRow
          label="SRC"
          name={source.name}
          path={source.path}
          picture={sourcePicture}
          live={live === "SRC"}
          wiring={wiring}
          onActivate={() => onActivate("SRC")}
          meter={meter("SRC")}
          note={notes.SRC}
          others={names}
        />
      )}
      {session.blind ? (
        <>
          <SwitchButtons liveLabel={live} preferred={preferred} revealed={revealed} onActivate={onActivate} />
          {revealed.A !== undefined && (
            <div data-testid="revealed-meters" style={{ display: "flex", flexDirection: "column", gap: 4, marginTop: 6 }}>
              {(["A", "B"] as const).map((label) => (
                <div key={label} style={{ display: "flex", gap: 8, alignItems: "center" }}>
                  <b>{label}</b>
                  {meter(label)}
                </div>
              ))}
            </div>
          )}
        </>
      ) : (
        <div data-testid="lanes">
          {(["A", "B"] as const).map((label) => (
            <LaneRow
              key={label}
              label={label}
              name={label === "A" ? pair.a.name : pair.b.name}
              path={label === "A" ? pair.a.path : pair.b.path}
              picture={picture(label)!}
              live={live === label}
              wiring={wiring}
              onActivate={() => onActivate(label)}
              extra={<PreferredStars label={label} preferred={preferred} />}
              meter={meter(label)}
              note={notes[label]}
              others={names}
            />
          ))}
        </div>
      )}
    </>
  );
}
