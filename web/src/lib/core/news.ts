// What an object tells and to whom: typed subscriptions, so that callers
// subscribe with `on` and `off` rather than assigning callbacks to fields.
// A listener added or removed while the news is told takes effect from the
// next telling.

export type NewsMap = Record<string, unknown[]>;

export class News<Events extends NewsMap> {
  private readonly listeners: { [Name in keyof Events]?: Set<(...args: Events[Name]) => void> } = {};

  on<Name extends keyof Events>(name: Name, listener: (...args: Events[Name]) => void): void {
    (this.listeners[name] ??= new Set()).add(listener);
  }

  off<Name extends keyof Events>(name: Name, listener: (...args: Events[Name]) => void): void {
    this.listeners[name]?.delete(listener);
  }

  tell<Name extends keyof Events>(name: Name, ...args: Events[Name]): void {
    for (const listener of [...(this.listeners[name] ?? [])]) listener(...args);
  }
}
