import type { ProgramFetch } from "../lib/core/credentials";

// Asks the server what a run's design and trials give (POST /abx): the same
// arithmetic the record's conclusion runs. null when there is no answer.
export async function fetchAbxFigures(send: ProgramFetch, run: unknown): Promise<unknown> {
  try {
    const response = await send("/abx", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(run),
    });
    return response.ok ? await response.json() : null;
  } catch {
    return null;
  }
}
