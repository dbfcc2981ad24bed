import type { ReactNode } from "react";
import { formatTime } from "../lib/core/timeFormat";
import type { Region } from "../lib/core/playhead";

// The engine's state as the bar shows it.
export interface TransportState {
  playing: boolean;
  buffering: boolean;
  looping: boolean;
  region: Region | null;
}

// What the bar's controls do.
export interface TransportControls {
  stopReturns: boolean;
  setStopReturns: (value: boolean) => void;
  togglePlay: () => void;
  toggleSwitch: () => void;
  rewind: () => void;
  toggleLoop: () => void;
  clearRegion: () => void;
}

export interface TransportBarProps {
  state: TransportState;
  controls: TransportControls;
  onToggleHelp: () => void;
  // More controls, placed before the help button.
  extra?: ReactNode;
}

export function TransportBar({ state, controls, onToggleHelp, extra }: TransportBarProps) {
  const { playing, looping, region } = state;
  const status = region
    ? `Region ${formatTime(region.start)}–${formatTime(region.end)}${looping ? " (looping)" : ""}`
    : "No region";
  return (
    <div style={{ display: "flex", gap: 8, alignItems: "center", marginTop: 8, flexWrap: "wrap" }}>
      <button type="button" data-testid="play-toggle" onClick={controls.togglePlay}>
        {playing ? "Stop" : "Play"}
      </button>
      {state.buffering && (
        <span data-testid="buffering" role="status" style={{ color: "#ffcf6b" }}>
          buffering
        </span>
      )}
      <button type="button" data-testid="switch" onClick={controls.toggleSwitch}>Switch (x)</button>
      <button type="button" data-testid="rewind" onClick={controls.rewind}>Rewind</button>
      <button type="button" data-testid="loop-toggle" disabled={!region} onClick={controls.toggleLoop}>
        {looping ? "Looping (r)" : "Loop (r)"}
      </button>
      <button type="button" data-testid="clear-region" disabled={!region} onClick={controls.clearRegion}>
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
          checked={controls.stopReturns}
          onChange={(event) => controls.setStopReturns(event.target.checked)}
        />{" "}
        Stop returns to start
      </label>
      {extra}
      <button type="button" data-testid="help-button" onClick={onToggleHelp}>? Help</button>
    </div>
  );
}
