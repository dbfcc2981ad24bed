import { beginSessionLoad } from "./hooks/sessionLoad";
import { earlyStart } from "./audio/engineSetup";
import React from "react";
import { createRoot } from "react-dom/client";
import App from "./app/App";
import { runSelfCheck } from "./audio/selfCheck";

// The hook exists before the page renders so a driver can call it as soon
// as the script has loaded, whatever state the session load is in.
declare global {
  interface Window {
    __quellmarkSync: typeof runSelfCheck;
  }
}
window.__quellmarkSync = runSelfCheck;

// The session starts loading before React renders the first frame.
const load = beginSessionLoad(earlyStart());

createRoot(document.getElementById("root")!).render(
  <React.StrictMode>
    <App load={load} />
  </React.StrictMode>,
);
