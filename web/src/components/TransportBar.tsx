import type { ReactNode } from "react";
import { formatTime } from "../lib/core/timeFormat";
import type { Region } from "../lib/core/playhead";

interface TransportBarProps {
  playing: boolean;
  buffering: boolean;
  looping: boolean;
  region: Region | null;
  stopReturns: boolean;
  onTogglePlay: () => void;
  onSwitch: () => void;
  onRewind: () => void;
  onToggleLoop: () => void;
  onClearRegion: () => void;
  onStopReturnsChange: (value: boolean) => void;
  onToggleHelp: () => void;
  // More controls, placed before the help button.
  extra?: ReactNode;
}

export function TransportBar(props: TransportBarProps) {
  const { playing, looping, region } = props;
  const status = region
    ? `Region ${formatTime(region.start)}–${formatTime(region.end)}${looping ? " (looping)" : ""}`
    : "No region";
  return (
    <div style={{ display: "flex", gap: 8, alignItems: "center", marginTop: 8, flexWrap: "wrap" }}>
      <button type="button" data-testid="play-toggle" onClick={props.onTogglePlay}>
        {playing ? "Stop" : "Play"}
      </button>
      {props.buffering && (
        <span data-testid="buffering" role="status" style={{ color: "#ffcf6b" }}>
          buffering
        </span>
      )}
      <button type="button" data-testid="switch" onClick={props.onSwitch}>Switch (x)</button>
      <button type="button" data-testid="rewind" onClick={props.onRewind}>Rewind</button>
      <button type="button" data-testid="loop-toggle" disabled={!region} onClick={props.onToggleLoop}>
        {looping ? "Looping (r)" : "Loop (r)"}
      </button>
      <button type="button" data-testid="clear-region" disabled={!region} onClick={props.onClearRegion}>
        Clear region (u)
      </button>
      <span
        data-testid="loop-status"
        data-region={region ? "true" : "false"}
        data-looping={looping ? "true" : "false"}
        style={{ fontVariantNumeric: "tabular-nums", color: "#bbb" }}
      >
        {status}
      </span>
      <label style={{ marginLeft: "auto" }}>
        <input
          type="checkbox"
          data-testid="stop-returns"
          checked={props.stopReturns}
          onChange={(event) => props.onStopReturnsChange(event.target.checked)}
        />{" "}
        Stop returns to start
      </label>
      {props.extra}
      <button type="button" data-testid="help-button" onClick={props.onToggleHelp}>? Help</button>
    </div>
  );
}
