import type { Candidate } from "../lib/core/lanes";

// An observation as the stage display draws it.
export interface Pin {
  id: string;
  position: number;
  candidate: Candidate;
}
