// The page's first script, a small module of its own that runs as soon as
// it arrives, before the workbench's module: it starts the session load (the document, the
// page worker, the audio output and the engine's context) while the
// workbench's hundreds of kilobytes are compiled and evaluated, which took
// a loaded machine 140 ms and more before any of it could start.
import { startEarly, tabToken } from "./audio/earlyStart";

// Both sit beside this script in the built page; the workbench's own build
// makes them.
window.__quellmarkEarly ??= startEarly(
  {
    worker: new URL(/* @vite-ignore */ "page-worker.js", import.meta.url).href,
    worklet: new URL(/* @vite-ignore */ "engine-worklet.js", import.meta.url).href,
  },
  tabToken(),
);
