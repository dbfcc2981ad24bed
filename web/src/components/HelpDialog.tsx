import type { ReactNode } from "react";
import { DialogFrame } from "./DialogFrame";
import { Key } from "./Key";

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section style={{ marginTop: 10 }}>
      <h3 style={{ fontSize: 14, margin: "0 0 4px" }}>{title}</h3>
      <ul style={{ margin: 0, paddingLeft: 18, lineHeight: 1.35 }}>{children}</ul>
    </section>
  );
}

export function HelpDialog({ onClose }: { onClose: () => void }) {
  return (
    <DialogFrame label="Keyboard help" testId="help-modal" maxWidth={420} onClose={onClose}>
      <h2 style={{ fontSize: 16, margin: 0 }}>Keyboard</h2>
      <Section title="Transport">
        <li><Key>space</Key> — play / stop</li>
        <li><Key>x</Key> — switch audible candidate</li>
        <li><Key>←</Key> / <Key>→</Key> or <Key>-</Key> / <Key>=</Key> — step 2 s</li>
        <li><Key>home</Key> or <Key>0</Key> — rewind to start</li>
        <li>click a waveform — seek</li>
        <li>holding <Key>←</Key> / <Key>→</Key> steps again and again; every other key acts once per press</li>
      </Section>
      <Section title="ABX">
        <li>ABX — open the panel and start a run of trials</li>
        <li><Key>a</Key> / <Key>b</Key> / <Key>c</Key> — play A, B or X while the panel is open</li>
        <li><Key>1</Key> — X is A; <Key>2</Key> — X is B (ends the trial and draws the next X)</li>
        <li>the score and the p-value show when the run ends</li>
      </Section>
      <Section title="Alignment & difference">
        <li><Key>d</Key> — difference lane (A − B, as heard)</li>
        <li>Compensate offsets and polarity — play every lane on A's time line</li>
      </Section>
      <Section title="Region & loop">
        <li>drag a waveform — select a region</li>
        <li><Key>[</Key> / <Key>]</Key> — set the region's start / end at the playhead (alone, it runs to the end / from the start)</li>
        <li><Key>r</Key> — loop the region (plays into it, then loops)</li>
        <li><Key>u</Key> — clear the region</li>
      </Section>
      <Section title="Views">
        <li>Waveform / Loudness / Spectral / Spectrum toggle — switches every display</li>
        <li>Spectral — a spectrogram in dBFS (−120 to 0); Log Hz / Linear Hz picks its frequency axis</li>
        <li>Spectrum — every lane's average spectrum over the visible window, or the region when there is one, with B − A</li>
        <li><Key>ctrl</Key>+wheel or pinch on a display — zoom around the pointer</li>
        <li>wheel on a display or drag the ruler — scroll the zoomed view</li>
        <li>Zoom in / Zoom out / Fit — zoom every display together; while playing the view follows the playhead</li>
      </Section>
      <Section title="Observations & ledger">
        <li><Key>enter</Key> — pin an observation on the live candidate</li>
        <li><Key>shift</Key>+<Key>enter</Key> — pin on both candidates</li>
        <li><Key>tab</Key> — focus the composer to write a note</li>
        <li>click a timestamp — seek; click text — edit; ✕ — delete</li>
        <li><Key>ctrl</Key>+<Key>z</Key> / <Key>ctrl</Key>+<Key>shift</Key>+<Key>z</Key> — undo / redo</li>
      </Section>
      <Section title="Verdict & conclude">
        <li>Set verdict — prefer A, B, or no preference; stars set confidence</li>
        <li>Save engraves the verdict but keeps it editable</li>
        <li>Conclude — write the immutable comparison record</li>
      </Section>
      <Section title="Focus">
        <li><Key>tab</Key> / <Key>shift</Key>+<Key>tab</Key> on a control — the next / previous control; every control is reached</li>
        <li><Key>enter</Key> or <Key>space</Key> on a button reached with <Key>tab</Key> — press it</li>
        <li><Key>space</Key> on a checkbox — play / stop (the box keeps its tick)</li>
        <li>a clicked button or checkbox leaves the shortcuts working</li>
      </Section>
      <Section title="Help">
        <li><Key>?</Key> — toggle this help</li>
        <li>while a dialog is open, other shortcuts are off and <Key>tab</Key> stays inside it</li>
      </Section>
      <div style={{ marginTop: 12, textAlign: "right" }}>
        <button type="button" onClick={onClose}>Close</button>
      </div>
    </DialogFrame>
  );
}
