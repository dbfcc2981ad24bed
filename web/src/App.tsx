import { useCallback, useEffect, useRef, useState } from "react";
import type { PlaybackEngine } from "./audio/playbackEngine";
import { STEP_SECONDS } from "./lib/playhead";
import type { Region } from "./lib/playhead";
import type { ViewId } from "./lib/display";
import type { LaneLabel, Candidate } from "./lib/lanes";
import { liveCandidate } from "./lib/lanes";
import { keyAction } from "./lib/keymap";
import { addObservation, composerText, deleteObservation, editObservation, emptyLedger, makeObservation, redo, undo } from "./lib/ledger";
import type { Ledger as LedgerState } from "./lib/ledger";
import { buildConclusionBody } from "./lib/conclusion";
import type { ConclusionResult, SavedVerdict } from "./lib/conclusion";
import { useBootstrap } from "./hooks/useBootstrap";
import { SessionNotices } from "./components/Notices";
import { Stage } from "./components/Stage";
import { LaneRow, PreferredStars, SwitchButtons } from "./components/Lanes";
import type { DisplayWiring } from "./components/Lanes";
import { Ledger } from "./components/Ledger";
import { VerdictSection } from "./components/VerdictSection";
import { VerdictDialog } from "./components/VerdictDialog";
import { HelpDialog } from "./components/HelpDialog";
import { concludeRecord } from "./hooks/concludeRecord";

// The page's copy of what the engine knows, refreshed after every operation.
interface EngineMirror {
  live: LaneLabel;
  playing: boolean;
  position: number;
  region: Region | null;
  looping: boolean;
  duration: number;
}

const idleMirror: EngineMirror = { live: "A", playing: false, position: 0, region: null, looping: false, duration: 0 };

function readMirror(engine: PlaybackEngine): EngineMirror {
  return {
    live: engine.live(),
    playing: engine.isPlaying(),
    position: engine.position(),
    region: engine.getRegion(),
    looping: engine.isLooping(),
    duration: engine.duration(),
  };
}

export default function App() {
  const [mirror, setMirror] = useState<EngineMirror>(idleMirror);
  const engineRef = useRef<PlaybackEngine | null>(null);
  const refresh = useCallback(() => {
    if (engineRef.current) setMirror(readMirror(engineRef.current));
  }, []);
  const { session, loaded, error } = useBootstrap(refresh);

  const [view, setView] = useState<ViewId>("waveform");
  const [stopReturns, setStopReturns] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [ledger, setLedger] = useState<LedgerState>(emptyLedger);
  const [activePin, setActivePin] = useState<string | null>(null);
  const [saved, setSaved] = useState<SavedVerdict | null>(null);
  const [verdictOpen, setVerdictOpen] = useState(false);
  const [result, setResult] = useState<ConclusionResult | null>(null);
  const composerRef = useRef<HTMLInputElement>(null);

  // The page's own colours reach the window's edges.
  useEffect(() => {
    document.body.style.margin = "0";
    document.body.style.background = "#0a0a0a";
  }, []);

  useEffect(() => {
    if (!loaded) return;
    engineRef.current = loaded.engine;
    refresh();
  }, [loaded, refresh]);

  // Every listener action is one engine operation followed by a refresh.
  const act = useCallback(
    (operation: (engine: PlaybackEngine) => void) => {
      const engine = engineRef.current;
      if (!engine) return;
      operation(engine);
      refresh();
    },
    [refresh],
  );

  // While playing, the shown position follows the audio clock once a frame.
  useEffect(() => {
    if (!mirror.playing) return;
    let frame = requestAnimationFrame(function tick() {
      refresh();
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [mirror.playing, refresh]);

  const pin = useCallback((candidate: Candidate, text: string) => {
    const engine = engineRef.current;
    const observation = makeObservation({
      id: crypto.randomUUID(),
      at: new Date().toISOString(),
      position: engine ? engine.position() : 0,
      candidate,
      text,
      region: engine ? engine.getRegion() : null,
    });
    setLedger((current) => addObservation(current, observation));
    setActivePin(observation.id);
  }, []);

  // One window listener for the whole page life, installed before loading
  // finishes; it reads the latest state through this ref.
  const keyHandler = useRef<(event: KeyboardEvent) => void>(() => {});
  keyHandler.current = (event: KeyboardEvent) => {
    const decision = keyAction(event);
    if (!decision) return;
    if (decision.preventDefault) event.preventDefault();
    // Before the engine exists only Enter does anything: it pins at 0 on A.
    const live = engineRef.current ? engineRef.current.live() : mirror.live;
    switch (decision.action) {
      case "undo": setLedger(undo); break;
      case "redo": setLedger(redo); break;
      case "togglePlay": act((engine) => engine.togglePlay(stopReturns)); break;
      case "toggleSwitch": act((engine) => engine.toggleSwitch()); break;
      case "stepBack": act((engine) => engine.step(-STEP_SECONDS)); break;
      case "stepForward": act((engine) => engine.step(STEP_SECONDS)); break;
      case "rewind": act((engine) => engine.rewind()); break;
      case "toggleLoop": act((engine) => engine.toggleLoop()); break;
      case "clearRegion": act((engine) => engine.clearRegion()); break;
      case "pinLive": pin(liveCandidate(live), ""); break;
      case "pinBoth": pin("both", ""); break;
      case "focusComposer": composerRef.current?.focus(); break;
      case "toggleHelp": setHelpOpen((open) => !open); break;
    }
  };
  useEffect(() => {
    const listener = (event: KeyboardEvent) => keyHandler.current(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  // A second press while the first request is out would post again; the
  // server ends the run after the first record, so the second could only
  // fail and its error would replace the written path.
  const concluding = useRef(false);
  const conclude = async () => {
    if (!saved || concluding.current) return;
    concluding.current = true;
    const body = buildConclusionBody(saved, ledger.observations, engineRef.current?.getRegion() ?? null);
    try {
      setResult(await concludeRecord(body));
    } finally {
      concluding.current = false;
    }
  };

  const views = loaded?.views;
  const wiring: DisplayWiring = {
    view,
    duration: mirror.duration,
    position: mirror.position,
    region: mirror.region,
    looping: mirror.looping,
    onSeek: (seconds) => act((engine) => engine.seek(seconds)),
    onSelectRegion: (start, end) => act((engine) => engine.setRegion(start, end)),
  };
  const activate = (label: LaneLabel) => act((engine) => engine.switchTo(label));
  const preferred =
    saved && (saved.verdict.preference === "A" || saved.verdict.preference === "B") && saved.verdict.confidence !== null
      ? { label: saved.verdict.preference, confidence: saved.verdict.confidence }
      : null;
  const pins = ledger.observations
    .filter((observation) => observation.position !== null)
    .map(({ id, position, candidate }) => ({ id, position: position as number, candidate }));

  return (
    <div
      style={{
        fontFamily: "system-ui, sans-serif",
        color: "#eee",
        background: "#0a0a0a",
        minHeight: "100vh",
        padding: 16,
        boxSizing: "border-box",
      }}
    >
      <h1 data-testid="hello" style={{ fontSize: 18, margin: "0 0 8px" }}>
        quellmark-compare
      </h1>
      {session && <SessionNotices session={session} />}
      {error !== null ? (
        <p data-testid="session-error" role="alert" style={{ color: "#ff5c5c" }}>
          Could not load session: {error}
        </p>
      ) : (
        !views && <p data-testid="loading">Loading candidates…</p>
      )}
      {loaded && views?.A && views.B && session && (
        <section data-testid="workbench">
          <Stage
            liveLabel={mirror.live}
            views={views[mirror.live] ?? views.A}
            wiring={wiring}
            pins={pins}
            activePin={activePin}
            onView={setView}
            onPinEnter={setActivePin}
            onPinLeave={() => setActivePin(null)}
            onPinClick={setActivePin}
            transport={{
              playing: mirror.playing,
              looping: mirror.looping,
              region: mirror.region,
              stopReturns,
              onTogglePlay: () => act((engine) => engine.togglePlay(stopReturns)),
              onSwitch: () => act((engine) => engine.toggleSwitch()),
              onRewind: () => act((engine) => engine.rewind()),
              onToggleLoop: () => act((engine) => engine.toggleLoop()),
              onClearRegion: () => act((engine) => engine.clearRegion()),
              onStopReturnsChange: setStopReturns,
              onToggleHelp: () => setHelpOpen((open) => !open),
            }}
          />
          {session.source && views.SRC && (
            <LaneRow
              label="SRC"
              name={session.source.name}
              views={views.SRC}
              live={mirror.live === "SRC"}
              wiring={wiring}
              onActivate={() => activate("SRC")}
            />
          )}
          {session.blind ? (
            <SwitchButtons liveLabel={mirror.live} preferred={preferred} onActivate={activate} />
          ) : (
            <div data-testid="lanes">
              {(["A", "B"] as const).map((label) => (
                <LaneRow
                  key={label}
                  label={label}
                  name={label === "A" ? loaded.pair.a.name : loaded.pair.b.name}
                  views={views[label]!}
                  live={mirror.live === label}
                  wiring={wiring}
                  onActivate={() => activate(label)}
                  extra={<PreferredStars label={label} preferred={preferred} />}
                />
              ))}
            </div>
          )}
          <div data-testid="stems-slot" aria-hidden="true" />
          <Ledger
            observations={ledger.observations}
            canUndo={ledger.past.length > 0}
            canRedo={ledger.future.length > 0}
            activePin={activePin}
            liveLabel={mirror.live}
            composerRef={composerRef}
            onUndo={() => setLedger(undo)}
            onRedo={() => setLedger(redo)}
            onSubmitNote={(text, both) => {
              const note = composerText(text);
              if (note === null) return false;
              pin(both ? "both" : liveCandidate(mirror.live), note);
              return true;
            }}
            onSeek={(observation) => {
              if (observation.position !== null) act((engine) => engine.seek(observation.position as number));
            }}
            onEdit={(id, text) => setLedger((current) => editObservation(current, id, text))}
            onDelete={(id) => setLedger((current) => deleteObservation(current, id))}
            onActivate={setActivePin}
          />
          <VerdictSection saved={saved} result={result} onOpen={() => setVerdictOpen(true)} onConclude={conclude} />
        </section>
      )}
      {verdictOpen && (
        <VerdictDialog
          saved={saved}
          onSave={(verdict) => {
            setSaved(verdict);
            setVerdictOpen(false);
          }}
          onClose={() => setVerdictOpen(false)}
        />
      )}
      {helpOpen && <HelpDialog onClose={() => setHelpOpen(false)} />}
    </div>
  );
}
