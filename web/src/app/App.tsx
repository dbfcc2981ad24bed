import { useMemo, useState } from "react";
import type { ViewId } from "../lib/views/display";
import type { LaneLabel } from "../lib/core/lanes";
import { restoredNotice } from "../lib/session/persistence";
import { revealedNames } from "../lib/session/reveal";
import { programFigures } from "../lib/dsp/integratedLoudness";
import { lostServerText } from "../lib/session/serverWatch";
import type { FrequencyScale } from "../lib/dsp/spectrogram";
import { spectrumStretch } from "../lib/views/spectrumPlot";
import { laneGains } from "../lib/session/gains";
import { useBootstrap } from "../hooks/useBootstrap";
import type { SessionLoad } from "../hooks/sessionLoad";
import { useServerWatch } from "../hooks/useServerWatch";
import { useEngineMirror } from "../hooks/useEngineMirror";
import { useZoom } from "../hooks/useZoom";
import { useWantSync } from "../hooks/useWantSync";
import { useConclusion } from "../hooks/useConclusion";
import { useKeptNotes } from "../hooks/useKeptNotes";
import { useDialogs } from "../hooks/useDialogs";
import { useShortcuts } from "../hooks/useShortcuts";
import { useTransport } from "../hooks/useTransport";
import { useTrialsAndAlignment } from "../hooks/useTrialsAndAlignment";
import { useDownmixLfe } from "../hooks/useDownmixLfe";
import { useFocusPolicy, usePageColours, useStickyTop } from "./pageChrome";
import { LoadNotice, SessionNotices } from "../components/Notices";
import { Stage, StageLabel } from "../components/Stage";
import { LaneRows } from "../components/Lanes";
import type { DisplayWiring } from "../components/Lanes";
import { Ledger } from "../components/Ledger";
import { VerdictSection } from "../components/VerdictSection";
import { VerdictDialog } from "../components/VerdictDialog";
import { HelpDialog } from "../components/HelpDialog";
import { AbxPanel, AbxToggle } from "../components/AbxPanel";
import { AlignmentNotice } from "../components/AlignmentNotice";
import { EngineState } from "../components/EngineState";
import { DecibelLegend, DifferenceRow } from "../components/DifferenceRow";
import { Meters } from "../components/Meters";
import { LaneMeter } from "../components/LaneMeter";
import { FrequencyAxis, FrequencyScaleToggle } from "../components/FrequencyAxis";
import { SpectrumView, spectrumLanes } from "../components/SpectrumView";
import { DownmixLfeToggle } from "../components/DownmixLfeToggle";

// The hooks' effects run in this order: the engine is attached before the
// notes bring back its region, and the worker hears what to hold after both.
export default function App({ load }: { load: SessionLoad }) {
  const { session, loaded, error } = useBootstrap(load);
  const serverLost = useServerWatch(session !== null, load.fetch);
  const engine = useEngineMirror(loaded?.engine);
  const { mirror, act } = engine;
  usePageColours();
  const zoom = useZoom(engine, loaded?.playback.formats.A?.rate);
  const conclusion = useConclusion(engine.engineRef, load.fetch);
  const { concluded } = conclusion;
  const notes = useKeptNotes(engine, loaded, session, concluded);
  const top = useStickyTop();
  useFocusPolicy();
  const dialogs = useDialogs();
  const [view, setView] = useState<ViewId>("waveform");
  const [frequencyScale, setFrequencyScale] = useState<FrequencyScale>("log");
  const extras = useTrialsAndAlignment(loaded, session, mirror, zoom.shown, act, {
    concluded,
    reveal: conclusion.reveal,
    alignment: conclusion.alignment,
  }, load.fetch);
  const transport = useTransport(act, extras.fade);
  const downmix = useDownmixLfe(loaded);
  useWantSync(loaded?.playback, mirror, zoom.chosen);
  useShortcuts({ dialog: dialogs.mode, concluded, engine, transport, notes, trials: extras, toggleHelp: dialogs.toggleHelp });

  const pictures = loaded?.pictures;
  const blankPicture = useMemo(
    () => (pictures?.A ? { ...pictures.A, duration: 0, source: null } : null),
    [pictures],
  );
  const wiring: DisplayWiring = {
    view,
    frequencyScale,
    duration: mirror.duration,
    window: zoom.shown,
    onZoom: zoom.zoomBy,
    onScroll: zoom.scroll,
    playhead: engine.playhead,
    region: mirror.region,
    looping: mirror.looping,
    onSeek: transport.seek,
    onSelectRegion: transport.setRegion,
  };

  // The lanes as they now play (compensated or not), and what the stage
  // shows: X has no picture at all, since any picture would tell A from B.
  const lanePictures = { ...pictures, ...extras.pictures };
  const stagePicture =
    mirror.live === "X" || mirror.live === "Δ"
      ? (mirror.live === "Δ" && extras.difference.picture) || blankPicture
      : lanePictures[mirror.live];

  const names = revealedNames(conclusion.reveal);
  // A blind session shows no lane's figures for A and B until the reveal.
  const figures = programFigures(session?.loudness_match, conclusion.reveal);
  const laneMeter = (label: LaneLabel) => (loaded ? <LaneMeter playback={loaded.playback} label={label} programFigures={figures} /> : undefined);

  return (
    // The whole page is the workbench: one main landmark holds it.
    <main
      style={{
        fontFamily: "system-ui, sans-serif",
        color: "#eee",
        background: "#0a0a0a",
        minHeight: "100vh",
        padding: 16,
        paddingTop: 0,
        boxSizing: "border-box",
      }}
    >
      {/* The title, notices, stage, ruler, transport and lane rows stay at the
          top; the observations and the verdict scroll beneath them. */}
      <div
        ref={top.topRef}
        data-testid="fixed-top"
        style={{ position: top.sticks ? "sticky" : "static", top: 0, zIndex: 5, background: "#0a0a0a", paddingTop: 16, paddingBottom: 8, borderBottom: "1px solid #222" }}
      >
        {/* The meters share the heading's line, where there is room to spare. */}
        <div style={{ display: "flex", flexWrap: "wrap", alignItems: "baseline", gap: "0 24px" }}>
          <h1 data-testid="hello" style={{ fontSize: 18, margin: "0 0 8px" }}>
            quellmark-compare
          </h1>
          {loaded && <Meters playback={loaded.playback} concealed={mirror.live === "X"} />}
        </div>
        {serverLost && (
          <p data-testid="server-lost" role="alert" style={{ color: "#ff5c5c", fontWeight: "bold", margin: "4px 0" }}>
            {lostServerText(window.location.port)}
          </p>
        )}
        {session && <SessionNotices session={session} reveal={conclusion.reveal} />}
        {loaded && <EngineState readiness={loaded.playback.readiness} />}
        {loaded && <AlignmentNotice alignment={extras.alignment} concluded={concluded} />}
        {loaded?.rateNotices.map((text) => (
          <p key={text} data-testid="rate-notice" style={{ color: "#8fd6ff", margin: "4px 0" }}>
            {text}
          </p>
        ))}
        <LoadNotice error={error} loading={!loaded} />
        {(notes.restored !== null || extras.abx.restored !== null) && !concluded && (
          <p data-testid="restored" style={{ color: "#8fd6ff", margin: "4px 0" }}>
            {restoredNotice(notes.restored ?? 0, extras.abx.restored ?? 0)}
          </p>
        )}
        {conclusion.writtenTo !== null && (
          <p data-testid="concluded" style={{ color: "#5cd67a", margin: "4px 0", fontWeight: "bold" }}>
            Concluded — record written to <code>{conclusion.writtenTo}</code>
          </p>
        )}
        {loaded && pictures?.A && pictures.B && session && (
          <section data-testid="workbench">
            <Stage
              liveLabel={mirror.live}
              picture={stagePicture ?? pictures.A}
              overlay={
                <>
                  {view === "spectral" && <FrequencyAxis rate={pictures.A.sampleRate} scale={frequencyScale} height={96} />}
                  {mirror.live === "X" ? <StageLabel text="X" /> : mirror.live === "Δ" && view !== "spectral" && extras.difference.picture && <DecibelLegend testId="stage-diff-legend" />}
                </>
              }
              viewExtra={view === "spectral" && <FrequencyScaleToggle scale={frequencyScale} onScale={setFrequencyScale} />}
              panel={
                view === "spectrum" && (
                  <SpectrumView
                    analysis={loaded.playback.analysis}
                    answer={loaded.playback.analysis.spectrum}
                    lanes={spectrumLanes(lanePictures, laneGains(session.loudness_match))}
                    rate={pictures.A.sampleRate}
                    stretch={spectrumStretch(zoom.shown, mirror.region)}
                  />
                )
              }
              wiring={wiring}
              displayRef={zoom.displayRef}
              zoom={zoom}
              notes={notes}
              onView={setView}
              transport={{
                state: mirror,
                controls: transport,
                onToggleHelp: dialogs.toggleHelp,
                extra: <AbxToggle abx={extras.abx} concluded={concluded} />,
              }}
            />
            {extras.abx.open && !concluded && <AbxPanel abx={extras.abx} />}
            <LaneRows
              session={session}
              pair={loaded.pair}
              picture={(label) => pictures[label] && (lanePictures[label] ?? pictures[label])}
              meter={laneMeter}
              live={mirror.live}
              wiring={wiring}
              onActivate={transport.switchTo}
              preferred={notes.preferred}
              revealed={names}
              notes={downmix.notes}
            />
            {extras.difference.shown && blankPicture && (
              <DifferenceRow
                picture={extras.difference.picture ?? blankPicture}
                depth={extras.difference.depth}
                levelBlocks={loaded.playback.depth}
                live={mirror.live === "Δ"}
                wiring={wiring}
                onActivate={() => transport.switchTo("Δ")}
              />
            )}
            {downmix.offered && <DownmixLfeToggle lfe={downmix.lfe} onLfe={downmix.setLfe} />}
          </section>
        )}
      </div>
      {loaded && pictures?.A && pictures.B && session && (
        <section data-testid="notes">
          <div data-testid="stems-slot" aria-hidden="true" />
          <Ledger
            notes={notes}
            liveLabel={mirror.live}
            readOnly={concluded}
            onSeek={(observation) => {
              if (observation.position !== null) transport.seek(observation.position);
            }}
          />
          <VerdictSection
            saved={notes.saved}
            result={conclusion.result}
            onOpen={dialogs.openVerdict}
            onConclude={() => conclusion.conclude(notes.saved, notes.ledger.observations, extras.ext)}
          />
        </section>
      )}
      {dialogs.verdictOpen && !concluded && (
        <VerdictDialog
          saved={notes.saved}
          onSave={(verdict) => {
            notes.saveVerdict(verdict);
            dialogs.closeVerdict();
          }}
          onClose={dialogs.closeVerdict}
        />
      )}
      {dialogs.helpOpen && <HelpDialog onClose={dialogs.closeHelp} />}
    </main>
  );
}
