import { useEffect, useState } from "react";
import { watchServer } from "../lib/session/serverWatch";
import type { ProgramFetch } from "../lib/core/credentials";

// A light check of the server every 3 s (and at once after any failed
// request) shows the banner within 5 s of the program stopping. Any answer,
// whatever its status, means the program still runs.
const CHECK_EVERY_MS = 3000;

export function useServerWatch(active: boolean, send: ProgramFetch): boolean {
  const [lost, setLost] = useState(false);
  useEffect(() => {
    if (!active) return;
    const probe = () => send("/session", { cache: "no-store" }).then(() => true);
    const watch = watchServer(probe, () => setLost(true), CHECK_EVERY_MS);
    return () => watch.stop();
  }, [active, send]);
  return lost;
}
