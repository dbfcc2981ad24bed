// Time and loudness presentation shared by every part of the workbench.
//   formatTime(seconds) -> "m:ss.mmm"   (rounded to whole ms, negative -> 0)
//   formatLufs(value)   -> "-14.2 LUFS" or "no LUFS reading (below the gate)"

export function formatTime(seconds: number): string {
  const totalMs = Math.max(0, Math.round(seconds * 1000));
  const minutes = Math.floor(totalMs / 60000);
  const secs = Math.floor((totalMs % 60000) / 1000);
  const ms = totalMs % 1000;
  return `${minutes}:${String(secs).padStart(2, "0")}.${String(ms).padStart(3, "0")}`;
}

export function formatLufs(value: number | null | undefined): string {
  if (value === null || value === undefined) return "no LUFS reading (below the gate)";
  return `${value.toFixed(1)} LUFS`;
}
