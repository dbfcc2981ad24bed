// The spectrogram's colours: levels in dBFS on a perceptually uniform map
// (magma: black through purple and orange to pale yellow, its lightness
// rising evenly), from the −120 dBFS floor to 0 dBFS.
//   levelColour(db)        -> [r, g, b] of a level, the floor's colour below it
//   legendGradient()       -> a CSS gradient of the same map, floor on the left
//   LEGEND_TICKS           the legend's labelled levels

import { interpolateMagma } from "d3-scale-chromatic";
import { DB_FLOOR } from "../dsp/differenceLevel";

const STEPS = 256;

// The map read once into a table: one colour per 1/256 of the scale.
const TABLE = (() => {
  const table = new Uint8ClampedArray(STEPS * 3);
  for (let i = 0; i < STEPS; i++) {
    const hex = interpolateMagma(i / (STEPS - 1));
    const value = parseInt(hex.slice(1), 16);
    table.set([(value >> 16) & 255, (value >> 8) & 255, value & 255], i * 3);
  }
  return table;
})();

export function levelIndex(db: number): number {
  if (!(db > DB_FLOOR)) return 0;
  return Math.min(STEPS - 1, Math.round(((db - DB_FLOOR) / -DB_FLOOR) * (STEPS - 1)));
}

export function levelColour(db: number): [number, number, number] {
  const i = levelIndex(db) * 3;
  return [TABLE[i], TABLE[i + 1], TABLE[i + 2]];
}

export function legendGradient(): string {
  const stops = Array.from({ length: 9 }, (_, k) => interpolateMagma(k / 8));
  return `linear-gradient(to right, ${stops.join(", ")})`;
}

export const LEGEND_TICKS = [DB_FLOOR, 0];
