import type { Readiness } from "../audio/readiness";

// Whether the audio thread holds every page it should, and the background
// pictures are complete: for a driver such as a test. Read at each render:
// the playback's "pictures" news renders the page again when either changes.
export function EngineState({ readiness }: { readiness: Readiness }) {
  return (
    <span
      hidden
      data-testid="engine-state"
      data-pages={readiness.pagesReady() ? "ready" : "loading"}
      data-pictures={readiness.picturesDone() ? "done" : "drawing"}
    />
  );
}
