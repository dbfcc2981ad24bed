import { confidenceColour, stars } from "../lib/session/confidence";

interface StarsProps {
  testId: string;
  confidence: number;
  title?: string;
}

// A confidence as filled and empty stars in the colour of its level.
export function Stars({ testId, confidence, title }: StarsProps) {
  return (
    <span data-testid={testId} title={title} style={{ color: confidenceColour(confidence), letterSpacing: 1 }}>
      {stars(confidence)}
    </span>
  );
}
