// The drawer page. For now it only proves the road to the host: one `settings` call at start
// and the host's pushes, whose last name is kept on <body data-host-event> for tests.
import { onHostEvent, rpc } from "./bridge.js";

onHostEvent((event) => {
  document.body.dataset.hostEvent = String(event.event);
}).catch((error) => console.error("[main] host events:", error.message));

rpc("settings").then(
  () => {
    document.body.dataset.settings = "loaded";
  },
  (error) => {
    document.body.dataset.settings = "failed";
    console.error("[main] settings:", error.message);
  },
);
