// Per-lane progress while the proxies download and decode: bytes received of
// the response's Content-Length, then "decoding…", then ready.

export type LaneLoadPhase = "fetching" | "decoding" | "ready";

export interface LaneLoad {
  label: "A" | "B" | "SRC";
  phase: LaneLoadPhase;
  received: number;
  total: number | null; // null when the response declares no usable length
}

// The Content-Length header as a byte count, or null when absent or not a
// plain non-negative integer.
export function contentLength(header: string | null): number | null {
  if (header === null || !/^\d+$/.test(header.trim())) return null;
  const value = Number(header.trim());
  return Number.isSafeInteger(value) ? value : null;
}

const megabytes = (bytes: number) => (bytes / 1e6).toFixed(1);

// One lane's status text, e.g. "A  63%  (18.4 of 29.2 MB)" or "B  decoding…".
export function laneLoadText(lane: LaneLoad): string {
  switch (lane.phase) {
    case "decoding":
      return `${lane.label}  decoding…`;
    case "ready":
      return `${lane.label}  ready`;
    case "fetching":
      if (lane.total !== null && lane.total > 0) {
        const percent = Math.min(100, Math.floor((lane.received * 100) / lane.total));
        return `${lane.label}  ${percent}%  (${megabytes(lane.received)} of ${megabytes(lane.total)} MB)`;
      }
      return `${lane.label}  ${megabytes(lane.received)} MB`;
  }
}

// Collects a response body chunk by chunk into one buffer. With a declared
// length the buffer is taken once at that size, so a long lane is never held
// twice (chunks plus their copy); a body longer than declared, or one without
// a length, grows by doubling.
export class BodyCollector {
  private bytes: Uint8Array;
  private length = 0;

  constructor(declared: number | null) {
    this.bytes = new Uint8Array(declared ?? 1 << 20);
  }

  get received(): number {
    return this.length;
  }

  add(chunk: Uint8Array): void {
    if (this.length + chunk.byteLength > this.bytes.byteLength) {
      const grown = new Uint8Array(Math.max(this.bytes.byteLength * 2, this.length + chunk.byteLength));
      grown.set(this.bytes.subarray(0, this.length));
      this.bytes = grown;
    }
    this.bytes.set(chunk, this.length);
    this.length += chunk.byteLength;
  }

  // The body received, exactly its length.
  result(): ArrayBuffer {
    if (this.length === this.bytes.byteLength) return this.bytes.buffer as ArrayBuffer;
    return this.bytes.slice(0, this.length).buffer;
  }
}
