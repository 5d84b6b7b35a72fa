// The Paste Stack's view: the collected copies as cards, in the order they will paste.
import { rpc } from "../../bridge.js";
import { cardView } from "../grid/grid.js";
import { stackGuide } from "../controls/labels.js";
import { setStack } from "../page.js";
import { registerView } from "../registry.js";
import { stackRows } from "../views.js";

registerView("stack", cardView(async () => {
  const stack = await rpc("stack");
  return {
    rows: stackRows(stack, new Date().toISOString()),
    after: () => setStack(stack),
  };
}, { empty: stackGuide }));
