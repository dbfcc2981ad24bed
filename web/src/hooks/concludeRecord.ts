import { conclusionResult } from "../lib/session/conclusion";
import type { ConclusionBody, ConclusionResult } from "../lib/session/conclusion";
import { requestFailed } from "../lib/session/serverWatch";

// Posts the conclusion; the session cookie travels with the same-origin
// request. A request that gets no answer at all shows the browser's text.
export async function concludeRecord(body: ConclusionBody): Promise<ConclusionResult> {
  try {
    const response = await fetch("/record", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    return conclusionResult(response.ok, response.status, await response.text());
  } catch (failure) {
    requestFailed();
    return { error: String(failure) };
  }
}
