// Noticing that the program has stopped while the page lives on.
//   lostServerText(port)              -> the banner's sentence
//   watchServer(probe, onLost, every) -> a watch: a light check every `every`
//                                         ms, and at once after any failed request
//   requestFailed()                   -> tells every watch that a request got no answer

export function lostServerText(port: string): string {
  // A reload would carry the old run's token, which the new run refuses; its
  // printed address carries the new one, and on the same port it opens on
  // this tab's storage, where the notes are kept.
  return `quellmark-compare has stopped. Start it again with \`--port ${port}\` and open the address it prints in this tab: your notes will be restored.`;
}

export interface ServerWatch {
  // Checks now, unless a check is already out.
  check(): void;
  stop(): void;
}

const listeners = new Set<() => void>();

export function requestFailed(): void {
  for (const listener of listeners) listener();
}

// `probe` resolves true while the server answers at all (any status: a
// refusal still means it runs) and false or a rejection when nothing
// answers. The first such answer calls `onLost` once and ends the watch.
export function watchServer(probe: () => Promise<boolean>, onLost: () => void, every: number): ServerWatch {
  let stopped = false;
  let out = false;
  const stop = () => {
    stopped = true;
    clearInterval(timer);
    listeners.delete(check);
  };
  const check = () => {
    if (stopped || out) return;
    out = true;
    probe()
      .catch(() => false)
      .then((alive) => {
        out = false;
        if (alive || stopped) return;
        stop();
        onLost();
      });
  };
  const timer = setInterval(check, every);
  listeners.add(check);
  return { check, stop };
}
