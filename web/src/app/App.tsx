import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { PlaybackEngine } from "../audio/playbackEngine";
import { STEP_SECONDS } from "../lib/core/playhead";
import type { Region } from "../lib/core/playhead";
import type { ViewId } from "../lib/views/display";
import type { Candidate, LaneLabel, PlayLabel } from "../lib/core/lanes";
import { liveCandidate } from "../lib/core/lanes";
import { keyAction, typingIn, type DialogMode } from "../lib/session/keymap";
import { laneKeyAction } from "../lib/session/laneKeys";
import { fitWindow, followPlayhead, minSpan, scrollBy, zoomAround, ZOOM_STEP, type TimeWindow } from "../lib/core/timeWindow";
import { decodeKept, encodeKept, readStorage, removeStorage, restoredNotice, storageKey, writeStorage } from "../lib/session/persistence";
import { revealedNames } from "../lib/session/reveal";
import { addObservation, composerText, deleteObservation, editObservation, emptyLedger, makeObservation, redo, undo } from "../lib/session/ledger";
import type { Ledger as LedgerState } from "../lib/session/ledger";
import { buildConclusionBody } from "../lib/session/conclusion";
import type { ConclusionResult, SavedVerdict } from "../lib/session/conclusion";
import { useBootstrap } from "../hooks/useBootstrap";
import type { SessionLoad } from "../hooks/sessionLoad";
import { SessionNotices } from "../components/Notices";
import { Stage } from "../components/Stage";
import { LaneRow, PreferredStars, SwitchButtons, LABEL_AREA_PX } from "../components/Lanes";
import type { DisplayWiring } from "../components/Lanes";
import { Ledger } from "../components/Ledger";
import { VerdictSection } from "../components/VerdictSection";
import { VerdictDialog } from "../components/VerdictDialog";
import { HelpDialog } from "../components/HelpDialog";
import { concludeRecord } from "../hooks/concludeRecord";
import { useTrialsAndAlignment } from "../hooks/useTrialsAndAlignment";
import { AbxPanel } from "../components/AbxPanel";
import { AlignmentNotice } from "../components/AlignmentNotice";
import { DifferenceRow } from "../components/DifferenceRow";
import { useServerWatch } from "../hooks/useServerWatch";
import { Meters } from "../components/Meters";
import { LaneMeter } from "../components/LaneMeter";
import { DecibelLegend } from "../components/DifferenceRow";
import { programFigures } from "../lib/dsp/integratedLoudness";
import { lostServerText } from "../lib/session/serverWatch";
import type { FrequencyScale } from "../lib/dsp/spectrogram";
import { spectrumStretch } from "../lib/views/spectrumPlot";
import { laneGains } from "../lib/session/gains";
import { FrequencyAxis, FrequencyScaleToggle } from "../components/FrequencyAxis";
import { SpectrumView, spectrumLanes } from "../components/SpectrumView";
import { PlayheadClock } from "../lib/core/playheadClock";

// The page's copy of what the engine knows, refreshed after every operation.
interface EngineMirror {
  live: PlayLabel;
  playing: boolean;
  position: number;
  region: Region | null;
  looping: boolean;
  duration: number;
  // Playing, but waiting silently for a page that is late.
  buffering: boolean;
}

const idleMirror: EngineMirror = { live: "A", playing: false, position: 0, region: null, looping: false, duration: 0, buffering: false };

function readMirror(engine: PlaybackEngine): EngineMirror {
  return {
    live: engine.live(),
    playing: engine.isPlaying(),
    position: engine.position(),
    region: engine.getRegion(),
    looping: engine.isLooping(),
    duration: engine.duration(),
    buffering: engine.isBuffering(),
  };
}

export default function App({ load }: { load: SessionLoad }) {
  const [mirror, setMirror] = useState<EngineMirror>(idleMirror);
  const engineRef = useRef<PlaybackEngine | null>(null);
  const [playhead] = useState(() => new PlayheadClock(() => engineRef.current?.position() ?? 0));
  const refresh = useCallback(() => {
    if (!engineRef.current) return;
    setMirror(readMirror(engineRef.current));
    playhead.update();
  }, [playhead]);
  const { session, loaded, error } = useBootstrap(load, refresh);
  const serverLost = useServerWatch(session !== null);

  const [view, setView] = useState<ViewId>("waveform");
  const [frequencyScale, setFrequencyScale] = useState<FrequencyScale>("log");
  const [stopReturns, setStopReturns] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [ledger, setLedger] = useState<LedgerState>(emptyLedger);
  const [activePin, setActivePin] = useState<string | null>(null);
  const [saved, setSaved] = useState<SavedVerdict | null>(null);
  const [verdictOpen, setVerdictOpen] = useState(false);
  const [result, setResult] = useState<ConclusionResult | null>(null);
  const composerRef = useRef<HTMLInputElement>(null);
  // The common time window; null is the fit-all view of the whole session.
  const [zoom, setZoom] = useState<TimeWindow | null>(null);
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;
  const [restored, setRestored] = useState<number | null>(null);
  const [keepKey, setKeepKey] = useState<string | null>(null);
  const topRef = useRef<HTMLDivElement>(null);
  const concluded = result !== null && result.error === undefined && typeof result.path === "string";

  // The page's own colours reach the window's edges.
  useEffect(() => {
    document.body.style.margin = "0";
    document.body.style.background = "#0a0a0a";
  }, []);

  // Until the conclusion, the notes, their undo history, the region and the
  // verdict are kept in the tab's sessionStorage, keyed by the session, and
  // come back on a reload: once, when the engine appears (`loaded` itself
  // changes whenever more of the pictures arrive).
  const loadedEngine = loaded?.engine;
  useEffect(() => {
    if (!loaded || !session) return;
    engineRef.current = loaded.engine;
    const key = storageKey([loaded.pair.a.audio, loaded.pair.b.audio, session.source?.audio ?? ""]);
    const kept = decodeKept(readStorage(key));
    if (kept) {
      setLedger(kept.ledger);
      setSaved(kept.saved);
      if (kept.region) loaded.engine.setRegion(kept.region.start, kept.region.end);
      // An untouched tab keeps an empty copy too; that is nothing to announce.
      const anything =
        kept.ledger.observations.length > 0 || kept.ledger.past.length > 0 || kept.region !== null || kept.saved !== null;
      if (anything) setRestored(kept.ledger.observations.length);
    }
    setKeepKey(key);
    refresh();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loadedEngine, session, refresh]);

  useEffect(() => {
    if (keepKey === null) return;
    if (concluded) {
      removeStorage(keepKey);
      return;
    }
    const kept = { ledger, region: mirror.region, saved };
    // A long undo history can outgrow the storage quota; then the notes are
    // kept without it, and a copy that cannot be brought up to date is
    // dropped rather than left to bring back older notes.
    if (writeStorage(keepKey, encodeKept(kept))) return;
    const withoutHistory = { ...kept, ledger: { observations: ledger.observations, past: [], future: [] } };
    if (!writeStorage(keepKey, encodeKept(withoutHistory))) removeStorage(keepKey);
  }, [keepKey, concluded, ledger, mirror.region, saved]);

  // The top block stays in view only while it takes at most half the
  // window (a long ABX run or a short window makes it taller); otherwise it
  // scrolls away with the page, so the notes and the verdict stay reachable.
  const [topSticks, setTopSticks] = useState(true);
  useEffect(() => {
    const top = topRef.current;
    if (!top) return;
    const fit = () => {
      const height = top.getBoundingClientRect().height;
      const sticks = height <= window.innerHeight / 2;
      setTopSticks(sticks);
      // A sticking block would hide rows that the ledger scrolls into view.
      document.documentElement.style.scrollPaddingTop = sticks ? `${height + 8}px` : "";
    };
    const observer = new ResizeObserver(fit);
    observer.observe(top);
    window.addEventListener("resize", fit);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", fit);
    };
  }, []);

  // A pointer click leaves focus on the button or checkbox it pressed, where
  // Space and Enter would press it again instead of reaching the shortcuts.
  // The focus is refused at the press and dropped again within the click's
  // own dispatch (a label's click focuses its checkbox), never later, so a
  // key pressed right after the click always reaches the shortcuts.
  // Focus moved by the keyboard (Tab) stays, so Enter and Space press it.
  useEffect(() => {
    // Inside a dialog the shortcuts are off anyway, and the focus must stay in it.
    const outsideDialog = (element: Element) => !element.closest('[aria-modal="true"]');
    const control = (target: EventTarget | null) =>
      target instanceof Element ? target.closest('button, input[type="checkbox"], label') : null;
    const press = (event: MouseEvent) => {
      const pressed = control(event.target);
      if (!pressed || !outsideDialog(pressed)) return;
      event.preventDefault();
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && focused !== document.body && outsideDialog(focused)) focused.blur();
    };
    const release = (event: MouseEvent) => {
      if (event.detail === 0) return;
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && focused.matches('button, input[type="checkbox"]') && outsideDialog(focused)) {
        focused.blur();
      }
    };
    document.addEventListener("mousedown", press);
    document.addEventListener("click", release);
    return () => {
      document.removeEventListener("mousedown", press);
      document.removeEventListener("click", release);
    };
  }, []);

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

  const shownWindow = zoom ?? fitWindow(mirror.duration);
  const succeeded = result !== null && result.error === undefined ? result : null;
  const extras = useTrialsAndAlignment(loaded, session, mirror.live, shownWindow, act, {
    concluded,
    reveal: Array.isArray(succeeded?.reveal) ? succeeded.reveal : undefined,
    alignment: succeeded?.alignment,
  });

  // While playing, the shown position follows the audio clock once a frame:
  // the playhead lines and the readout at every frame, a zoomed window
  // turning to the page that holds the playhead as soon as it leaves, and
  // the rest of the workbench (which pages the worker holds) four times a
  // second.
  useEffect(() => {
    if (!mirror.playing) return;
    let quarter = Math.floor(playhead.snapshot() * 4);
    let frame = requestAnimationFrame(function tick() {
      const engine = engineRef.current;
      if (engine) {
        playhead.update();
        const position = playhead.snapshot();
        // Set only when it turns: even an unchanged state set renders the workbench.
        const current = zoomRef.current;
        const turned = current === null ? null : followPlayhead(current, position, engine.duration());
        if (turned !== current) setZoom(turned);
        if (Math.floor(position * 4) !== quarter) {
          quarter = Math.floor(position * 4);
          refresh();
        }
      }
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [mirror.playing, refresh, playhead]);

  // The page worker holds the pages around the playhead, the loop and the
  // visible window; it hears of them when they move (while playing, about
  // every quarter second, far inside the 12 s it reads ahead).
  const wantKey = loaded
    ? [Math.floor(mirror.position * 4), mirror.playing, mirror.region?.start, mirror.region?.end, mirror.looping, zoom?.start, zoom?.end].join()
    : "";
  useEffect(() => {
    if (!loaded) return;
    loaded.playback.sendWant(zoom);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded?.playback, wantKey]);

  const concludedRef = useRef(false);
  concludedRef.current = concluded;
  const pin = useCallback((candidate: Candidate, text: string) => {
    if (concludedRef.current) return;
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
    const dialog: DialogMode = verdictOpen ? "modal" : helpOpen ? "help" : "none";
    if (dialog === "none" && !typingIn(event)) {
      // After the conclusion the trials are over; listening goes on.
      const laneKey = laneKeyAction(event, {
        abxPanelOpen: extras.abx.open && !concluded,
        abxRunning: extras.abx.running,
        differenceAvailable: extras.difference.shown,
      });
      switch (laneKey) {
        case "playA": extras.abx.play("A"); return;
        case "playB": extras.abx.play("B"); return;
        case "playX": extras.abx.play("X"); return;
        case "answerA": extras.abx.answer("A"); return;
        case "answerB": extras.abx.answer("B"); return;
        case "selectDifference": act((engine) => engine.switchTo("Δ", extras.fade)); return;
      }
    }
    const decision = keyAction(event, dialog);
    if (!decision) return;
    if (decision.preventDefault) event.preventDefault();
    // Before the engine exists only Enter does anything: it pins at 0 on A.
    const live = engineRef.current ? engineRef.current.live() : mirror.live;
    switch (decision.action) {
      case "ignore": break;
      case "undo": if (!concluded) setLedger(undo); break;
      case "redo": if (!concluded) setLedger(redo); break;
      case "togglePlay": act((engine) => engine.togglePlay(stopReturns)); break;
      case "toggleSwitch": act((engine) => engine.toggleSwitch(extras.fade)); break;
      case "stepBack": act((engine) => engine.step(-STEP_SECONDS)); break;
      case "stepForward": act((engine) => engine.step(STEP_SECONDS)); break;
      case "rewind": act((engine) => engine.rewind()); break;
      case "toggleLoop": act((engine) => engine.toggleLoop()); break;
      case "clearRegion": act((engine) => engine.clearRegion()); break;
      case "pinLive": pin(liveCandidate(live), ""); break;
      case "pinBoth": pin("both", ""); break;
      case "focusComposer": if (!concluded) composerRef.current?.focus(); break;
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
    const ext = extras.ext();
    if (ext) body.ext = ext;
    try {
      setResult(await concludeRecord(body));
    } finally {
      concluding.current = false;
    }
  };

  const pictures = loaded?.pictures;
  const blankPicture = useMemo(
    () => (pictures?.A ? { ...pictures.A, duration: 0, source: null } : null),
    [pictures],
  );
  // Full zoom depends on the display's width; the stage display stands for all.
  const narrowest = () => {
    const stage = document.querySelector('[data-testid="stage-waveform"]');
    const width = stage ? stage.getBoundingClientRect().width : window.innerWidth - LABEL_AREA_PX;
    return minSpan(width, pictures?.A?.sampleRate ?? 48000);
  };
  const zoomBy = (factor: number, anchor: number) =>
    setZoom((current) => {
      const next = zoomAround(current ?? fitWindow(mirror.duration), factor, anchor, mirror.duration, narrowest());
      return next.start <= 0 && next.end >= mirror.duration ? null : next;
    });
  // The buttons zoom around the playhead when it is in view, else the middle.
  const zoomStep = (factor: number) => {
    const { start, end } = shownWindow;
    const position = playhead.snapshot();
    const inView = position >= start && position <= end;
    zoomBy(factor, inView ? position : (start + end) / 2);
  };
  const wiring: DisplayWiring = {
    view,
    frequencyScale,
    duration: mirror.duration,
    window: shownWindow,
    onZoom: zoomBy,
    onScroll: (seconds) => setZoom((current) => (current === null ? null : scrollBy(current, seconds, mirror.duration))),
    playhead,
    region: mirror.region,
    looping: mirror.looping,
    onSeek: (seconds) => act((engine) => engine.seek(seconds)),
    onSelectRegion: (start, end) => act((engine) => engine.setRegion(start, end)),
  };
  const activate = (label: PlayLabel) => act((engine) => engine.switchTo(label, extras.fade));
  const preferred =
    saved && (saved.verdict.preference === "A" || saved.verdict.preference === "B") && saved.verdict.confidence !== null
      ? { label: saved.verdict.preference, confidence: saved.verdict.confidence }
      : null;
  const pins = ledger.observations
    .filter((observation) => observation.position !== null)
    .map(({ id, position, candidate }) => ({ id, position: position as number, candidate }));

  // The lanes as they now play (compensated or not), and what the stage
  // shows: X has no picture at all, since any picture would tell A from B.
  const lanePictures = { ...pictures, ...extras.pictures };
  const stagePicture =
    mirror.live === "X" || mirror.live === "Δ"
      ? (mirror.live === "Δ" && extras.difference.picture) || blankPicture
      : lanePictures[mirror.live];

  const revealed = result !== null && result.error === undefined ? result.reveal : undefined;
  const names = revealedNames(Array.isArray(revealed) ? revealed : undefined);
  // A blind session shows no lane's figures for A and B until the reveal.
  const figures = programFigures(session?.loudness_match, Array.isArray(revealed) ? revealed : undefined);
  const laneMeter = (label: LaneLabel, overlay = true) =>
    loaded ? <LaneMeter playback={loaded.playback} label={label} programFigures={figures} overlay={overlay} /> : undefined;

  return (
    <div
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
        ref={topRef}
        data-testid="fixed-top"
        style={{ position: topSticks ? "sticky" : "static", top: 0, zIndex: 5, background: "#0a0a0a", paddingTop: 16, paddingBottom: 8, borderBottom: "1px solid #222" }}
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
        {session && <SessionNotices session={session} reveal={Array.isArray(revealed) ? revealed : undefined} />}
        {loaded && (
          // Whether the audio thread holds every page it should, and the
          // background pictures are complete: for a driver such as a test.
          <span
            hidden
            data-testid="engine-state"
            data-pages={loaded.playback.pagesReady() ? "ready" : "loading"}
            data-pictures={loaded.playback.picturesDone() ? "done" : "drawing"}
          />
        )}
        {loaded && (
          <AlignmentNotice
            notices={extras.alignment.notices}
            canCompensate={extras.alignment.canCompensate && !concluded}
            compensated={extras.alignment.compensated}
            onCompensate={extras.alignment.setCompensated}
          />
        )}
        {loaded?.rateNotices.map((text) => (
          <p key={text} data-testid="rate-notice" style={{ color: "#8fd6ff", margin: "4px 0" }}>
            {text}
          </p>
        ))}
        {error !== null ? (
          <p data-testid="session-error" role="alert" style={{ color: "#ff5c5c", margin: "4px 0" }}>
            {/* A damaged playback copy is named in a sentence of its own. */}
            {error.startsWith("Lane ") ? error : `Could not load session: ${error}`}
          </p>
        ) : (
          !loaded && (
            <div data-testid="loading" style={{ margin: "4px 0" }}>
              <p style={{ margin: 0 }}>Loading candidates…</p>
            </div>
          )
        )}
        {(restored !== null || extras.abx.restored !== null) && !concluded && (
          <p data-testid="restored" style={{ color: "#8fd6ff", margin: "4px 0" }}>
            {restoredNotice(restored ?? 0, extras.abx.restored ?? 0)}
          </p>
        )}
        {concluded && result && result.error === undefined && (
          <p data-testid="concluded" style={{ color: "#5cd67a", margin: "4px 0", fontWeight: "bold" }}>
            Concluded — record written to <code>{result.path}</code>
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
                    stretch={spectrumStretch(shownWindow, mirror.region)}
                  />
                )
              }
              wiring={wiring}
              pins={pins}
              activePin={activePin}
              onView={setView}
              onZoomIn={() => zoomStep(ZOOM_STEP)}
              onZoomOut={() => zoomStep(1 / ZOOM_STEP)}
              onZoomFit={() => setZoom(null)}
              onPinEnter={setActivePin}
              onPinLeave={() => setActivePin(null)}
              onPinClick={setActivePin}
              transport={{
                playing: mirror.playing,
                buffering: mirror.buffering,
                looping: mirror.looping,
                region: mirror.region,
                stopReturns,
                onTogglePlay: () => act((engine) => engine.togglePlay(stopReturns)),
                onSwitch: () => act((engine) => engine.toggleSwitch(extras.fade)),
                onRewind: () => act((engine) => engine.rewind()),
                onToggleLoop: () => act((engine) => engine.toggleLoop()),
                onClearRegion: () => act((engine) => engine.clearRegion()),
                onStopReturnsChange: setStopReturns,
                onToggleHelp: () => setHelpOpen((open) => !open),
                extra: (
                  <button
                    type="button"
                    data-testid="abx-toggle"
                    aria-pressed={extras.abx.open}
                    disabled={concluded}
                    onClick={extras.abx.toggle}
                  >
                    ABX
                  </button>
                ),
              }}
            />
            {extras.abx.open && !concluded && (
              <AbxPanel
                runs={extras.abx.runs}
                target={extras.abx.target}
                feedback={extras.abx.feedback}
                compensatedForRun={extras.abx.compensatedForRun}
                selection={extras.abx.selection}
                onTarget={extras.abx.setTarget}
                onFeedback={extras.abx.setFeedback}
                onStart={extras.abx.start}
                onPlay={extras.abx.play}
                onAnswer={extras.abx.answer}
                onEnd={extras.abx.end}
                onDiscard={extras.abx.discard}
                onClose={extras.abx.close}
              />
            )}
            {session.source && pictures.SRC && (
              <LaneRow
                label="SRC"
                name={session.source.name}
                path={session.source.path}
                picture={lanePictures.SRC ?? pictures.SRC}
                live={mirror.live === "SRC"}
                wiring={wiring}
                onActivate={() => activate("SRC")}
                meter={laneMeter("SRC")}
              />
            )}
            {session.blind ? (
              <>
                <SwitchButtons liveLabel={mirror.live} preferred={preferred} revealed={names} onActivate={activate} />
                {names.A !== undefined && (
                  <div data-testid="revealed-meters" style={{ display: "flex", flexDirection: "column", gap: 4, marginTop: 6 }}>
                    {(["A", "B"] as const).map((label) => (
                      <div key={label} style={{ display: "flex", gap: 8, alignItems: "center" }}>
                        <b>{label}</b>
                        {laneMeter(label, false)}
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
                    name={label === "A" ? loaded.pair.a.name : loaded.pair.b.name}
                    path={label === "A" ? loaded.pair.a.path : loaded.pair.b.path}
                    picture={lanePictures[label] ?? pictures[label]!}
                    live={mirror.live === label}
                    wiring={wiring}
                    onActivate={() => activate(label)}
                    extra={<PreferredStars label={label} preferred={preferred} />}
                    meter={laneMeter(label)}
                  />
                ))}
              </div>
            )}
            {extras.difference.shown && blankPicture && (
              <DifferenceRow
                picture={extras.difference.picture ?? blankPicture}
                depth={extras.difference.depth}
                levelBlocks={loaded.playback.depth}
                live={mirror.live === "Δ"}
                wiring={wiring}
                onActivate={() => activate("Δ")}
              />
            )}
          </section>
        )}
      </div>
      {loaded && pictures?.A && pictures.B && session && (
        <section data-testid="notes">
          <div data-testid="stems-slot" aria-hidden="true" />
          <Ledger
            observations={ledger.observations}
            canUndo={ledger.past.length > 0}
            canRedo={ledger.future.length > 0}
            activePin={activePin}
            liveLabel={mirror.live}
            readOnly={concluded}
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
      {verdictOpen && !concluded && (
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

// A lane's name written over an empty stage display.
function StageLabel({ text }: { text: string }) {
  return (
    <span
      style={{
        position: "absolute",
        inset: 0,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        fontSize: 40,
        fontWeight: "bold",
        color: "#d8d8d8",
        pointerEvents: "none",
      }}
    >
      {text}
    </span>
  );
}
