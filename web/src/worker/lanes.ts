// The lanes the page opened: where each one's frames are read from, its
// format once its first page has told it, and whether it has failed. A
// failed lane is neither paged nor passed over again, and its failure is
// told to the page once, by whichever part met it first.
// PlaybackPages opens the lanes and sets their formats; every part reads them.

import type { PostReply } from "../lib/messages/pageMessages";
import type { PageFormat } from "../lib/core/pcmFormat";
import { failureOf } from "./pageFetch";

export interface Lane {
  readonly lane: number;
  // The lane's audio URL, which its pages' route extends.
  readonly audio: string;
  format: PageFormat | null;
  failed: boolean;
}

export class Lanes {
  private readonly byId = new Map<number, Lane>();

  constructor(private readonly post: PostReply) {}

  open(lane: number, audio: string): Lane {
    const opened: Lane = { lane, audio, format: null, failed: false };
    this.byId.set(lane, opened);
    return opened;
  }

  get(lane: number): Lane | undefined {
    return this.byId.get(lane);
  }

  // In the order they were opened.
  all(): Lane[] {
    return [...this.byId.values()];
  }

  fail(lane: Lane, error: unknown) {
    if (lane.failed) return;
    lane.failed = true;
    this.post({
      type: "failed",
      lane: lane.lane,
      failure: failureOf(error),
      text: error instanceof Error ? error.message : String(error),
    });
  }
}
