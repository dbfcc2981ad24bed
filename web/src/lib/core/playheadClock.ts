// The shown position, handed straight to the few elements that move with it
// (the position readout and every display's playhead line), so that the rest
// of the workbench does not render again at every display frame while
// playing: a whole render of the workbench at 60 frames a second took about
// a third of a core from the page worker and the program on two cores.
//   new PlayheadClock(read)     read: the engine's shown position, in seconds
//   clock.update()              reads it now; listeners hear of a change
//   clock.subscribe(listener)   -> unsubscribe; for useSyncExternalStore
//   clock.snapshot()            -> the position last read

export class PlayheadClock {
  private readonly listeners = new Set<() => void>();
  private value = 0;

  constructor(private readonly read: () => number) {}

  update(): void {
    const next = this.read();
    if (next === this.value) return;
    this.value = next;
    for (const listener of this.listeners) listener();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): number => this.value;
}
