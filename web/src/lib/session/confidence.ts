// How a confidence of 1 to 5 is shown.
//   stars(c)            -> c "★" then 5 - c "☆"
//   confidenceLevel(c)  -> "low" (1, 2), "mid" (3), "high" (4, 5)
//   confidenceColour(c) -> the level's colour

export type ConfidenceLevel = "low" | "mid" | "high";

export const LEVEL_COLOURS: Readonly<Record<ConfidenceLevel, string>> = {
  low: "#ff5c5c",
  mid: "#ffcf6b",
  high: "#5cd67a",
};

export function stars(confidence: number): string {
  return "★".repeat(confidence) + "☆".repeat(5 - confidence);
}

export function confidenceLevel(confidence: number): ConfidenceLevel {
  if (confidence <= 2) return "low";
  return confidence === 3 ? "mid" : "high";
}

export function confidenceColour(confidence: number): string {
  return LEVEL_COLOURS[confidenceLevel(confidence)];
}
