// Host pushes by what they ask of the drawer (the table in views.js): a module listens here for the
// reaction it carries out, so a new reaction is a new listener, not a new branch in one handler.
import { onHostEvent } from "../bridge.js";
import { createBus } from "../kit/bus.js";
import { pushReaction } from "./views.js";

const reactions = createBus();

/**
 * Listens for one reaction.
 * @param {string} reaction
 * @param {(event: import("../bridge.js").HostEvent) => void} handler
 * @param {{signal?: AbortSignal}} [options]
 */
export function onPush(reaction, handler, options) {
  reactions.listen(reaction, handler, options);
}

/**
 * Hears the host's pushes and hands each to the listeners of its reaction.
 * @returns {Promise<void>} settles once pushes can arrive
 */
export function hearPushes() {
  return onHostEvent((event) => {
    const name = String(event?.event);
    // The last push's name, for tests that watch the page from outside.
    document.body.dataset.hostEvent = name;
    const reaction = pushReaction(name);
    if (reaction !== "none") reactions.emit(reaction, event);
  });
}
