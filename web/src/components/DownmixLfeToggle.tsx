import type { DownmixLfe } from "../lib/dsp/downmix";

// The listener's choice to hear the LFE channel in a lane's stereo downmix,
// shown beneath the lanes while one is heard that way.
export function DownmixLfeToggle({ lfe, onLfe }: { lfe: DownmixLfe; onLfe: (lfe: DownmixLfe) => void }) {
  return (
    <label style={{ display: "inline-block", marginTop: 6, color: "#bbb" }}>
      <input
        type="checkbox"
        data-testid="downmix-lfe"
        checked={lfe === "with LFE"}
        onChange={(event) => onLfe(event.target.checked ? "with LFE" : "without LFE")}
      />{" "}
      Include LFE in the downmix
    </label>
  );
}
