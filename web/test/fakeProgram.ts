// A stand-in for the program's page route, for the page worker's tests:
// `fetch` answers "{audio}/pcm?start=…&frames=…" with 16-bit pages whose
// samples say where they are (sampleAt), or with the program's refusal of a
// damaged copy. While `holding`, answers wait for answer(), so a test can
// move the want while pages are on their way. It lives with the tests and
// never reaches the bundle.

export interface FakeAudio {
  frames: number;
  channels: number;
  rate?: number;
}

export interface Asked {
  audio: string;
  start: number;
  frames: number;
  priority: RequestPriority | undefined;
}

// Sample k (frame × channels + channel) of every lane.
export function sampleAt(k: number): number {
  return (k % 20000) - 10000;
}

export class FakeProgram {
  // Every request, in the order fetch was called.
  readonly asked: Asked[] = [];
  readonly damaged = new Set<string>();
  holding = false;
  private readonly waiting: { asked: Asked; go: () => void }[] = [];

  constructor(private readonly lanes: Record<string, FakeAudio>) {}

  readonly fetch = async (url: string, init?: RequestInit): Promise<Response> => {
    const [audio, query] = url.split("/pcm?");
    const params = new URLSearchParams(query);
    const asked = { audio, start: Number(params.get("start")), frames: Number(params.get("frames")), priority: init?.priority };
    this.asked.push(asked);
    if (this.holding) await new Promise<void>((go) => this.waiting.push({ asked, go }));
    return this.respond(asked);
  };

  // The requests answered yet to come, oldest first.
  get pending(): Asked[] {
    return this.waiting.map(({ asked }) => asked);
  }

  // Lets the oldest waiting answers (all by default) go.
  answer(count = this.waiting.length) {
    for (const { go } of this.waiting.splice(0, count)) go();
  }

  private respond({ audio, start, frames }: Asked): Response {
    const lane = this.lanes[audio];
    if (!lane) return new Response(JSON.stringify({ error: "not found" }), { status: 404 });
    if (this.damaged.has(audio)) return new Response(JSON.stringify({ category: "damaged", error: "playback copy damaged" }), { status: 500 });
    const served = Math.max(0, Math.min(frames, lane.frames - start));
    const samples = new Int16Array(served * lane.channels);
    for (let i = 0; i < samples.length; i++) samples[i] = sampleAt(start * lane.channels + i);
    return new Response(samples.buffer, {
      headers: {
        "X-Quellmark-Sample-Format": "s16",
        "X-Quellmark-Bits": "16",
        "X-Quellmark-Channels": String(lane.channels),
        "X-Quellmark-Rate": String(lane.rate ?? 48000),
        "X-Quellmark-Source-Rate": String(lane.rate ?? 48000),
        "X-Quellmark-Lane-Frames": String(lane.frames),
        "X-Quellmark-Start": String(start),
        "X-Quellmark-Frames": String(served),
      },
    });
  }
}

// Lets every answer given so far be read and acted on: the reads of a
// response's body and the worker's steps after them run on later turns.
export async function settle(turns = 20) {
  for (let turn = 0; turn < turns; turn++) await new Promise((resolve) => setTimeout(resolve, 0));
}
