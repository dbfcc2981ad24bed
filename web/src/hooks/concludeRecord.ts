import { conclusionResult } from "../lib/session/conclusion";
import type { ConclusionBody, ConclusionResult } from "../lib/session/conclusion";
import { requestFailed } from "../lib/session/serverWatch";
import type { ProgramFetch } from "../lib/core/credentials";

// Posts the conclusion through the page's fetch, which carries the token. A
// request that gets no answer at all shows the browser's text.
export async function concludeRecord(body: ConclusionBody, send: ProgramFetch): Promise<ConclusionResult> {
  try {
    const response = await send("/record", {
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
