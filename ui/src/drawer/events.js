// The drawer page's one bus: the host's pushes, by what they ask of the page, and the page's own
// events and requests. Every name is declared here with its payload; a module sends or listens to
// what it needs, so no module keeps a table of everyone's reactions. An undeclared name throws, so a
// typo fails at once instead of sending into the void.
import { onHostEvent } from "../bridge.js";
import { createBus } from "../kit/bus.js";

/**
 * The names and their payloads.
 * @typedef {object} DrawerEvents
 * Host pushes (the payload is the push itself; see `pushReaction` below):
 * @property {import("../bridge.js").HostEvent} language the user's language changed
 * @property {import("../bridge.js").HostEvent} update the update status changed
 * @property {import("../bridge.js").HostEvent} hotkeys the shortcuts changed or were reported
 * @property {import("../bridge.js").HostEvent} nudge a routine offer is waiting
 * @property {import("../bridge.js").HostEvent} pause capture was paused or resumed
 * @property {import("../bridge.js").HostEvent} slots a slot or the slot keys changed
 * @property {import("../bridge.js").HostEvent} stack the Paste Stack changed
 * @property {import("../bridge.js").HostEvent} reload anything else: the shown view may be stale
 * The page's own:
 * @property {{key: string, value: unknown}} setting-changed a settings page wrote a key
 * @property {Record<string, unknown>} look-changed settings of the look changed together
 * @property {{message: string, ms?: number, action?: string, run?: () => unknown}} note a toast
 * @property {void} sheet-closed the settings sheet closed
 * @property {void} vault-unlocked the vault opened
 * @property {void} icon-arrived apps' icons were read
 * Requests, heard by the one module that carries them out:
 * @property {number} select select the row at an index
 * @property {string} reveal show a sensitive clip's content (its id)
 * @property {{id: string, on: boolean}} pin
 * @property {number} paste paste the row at an index
 * @property {number} toggle-mark
 * @property {number} remove delete the row at an index
 * @property {{index: number, anchor: Element}} label-menu the add-to-label menu of a row
 * @property {Element | undefined} open-actions the action bar for the selected row
 * @property {void} restore put the previous clipboard back
 * @property {Element | undefined} show-shortcuts
 * @property {number} copy-slot @property {number} save-slot @property {number} clear-slot
 * @property {{anchor: DOMRect, current: unknown}} slot-keys-menu
 * @property {object | null} snippet-editor edit a snippet row, or make one (null or a prefill)
 * @property {object} use-snippet
 * @property {void} templates @property {Element} snippet-files
 * @property {Element} pause-menu @property {Element} filters
 * @property {Element} customize the drawer's Customize panel @property {Element} notes the Notes window
 * @property {string} open-settings open the settings sheet on a page ("": the last one)
 * @property {object} draft-rule open the rule editor on a drafted rule
 */

const NAMES = new Set([
  "language", "update", "hotkeys", "nudge", "pause", "slots", "stack", "reload",
  "setting-changed", "look-changed", "note", "sheet-closed", "vault-unlocked", "icon-arrived",
  "select", "reveal", "pin", "paste", "toggle-mark", "remove", "label-menu", "open-actions", "restore",
  "show-shortcuts", "copy-slot", "save-slot", "clear-slot", "slot-keys-menu", "snippet-editor", "use-snippet",
  "templates", "snippet-files", "pause-menu", "filters", "customize", "notes", "open-settings", "draft-rule",
]);

const PUSHES = {
  languageChanged: "language",
  updateAvailable: "update",
  hotkeysReported: "hotkeys",
  hotkeysChanged: "hotkeys",
  screenShareChanged: "none",
  expansionChanged: "none",
  keywordsChanged: "none",
  codeArmed: "none",
  nudge: "nudge",
  pauseChanged: "pause",
  slotsChanged: "slots",
  slotKeysChanged: "slots",
  stackChanged: "stack",
};

/**
 * What a host push asks of the page; any other push reloads the view.
 * @param {string} name
 */
export function pushReaction(name) {
  return Object.hasOwn(PUSHES, name) ? PUSHES[name] : "reload";
}

const bus = createBus();

function declared(name) {
  if (!NAMES.has(name)) throw new TypeError(`[drawer] no event "${name}"`);
}

/**
 * Sends an event. One sent before its name ever had a listener waits for that first listener.
 * @template {keyof DrawerEvents} K
 * @param {K} name
 * @param {DrawerEvents[K]} [payload]
 */
export function send(name, payload) {
  declared(name);
  bus.emit(name, payload);
}

/**
 * Listens to an event until `signal` aborts.
 * @template {keyof DrawerEvents} K
 * @param {K} name
 * @param {(payload: DrawerEvents[K]) => void} handler
 * @param {{signal?: AbortSignal}} [options]
 */
export function on(name, handler, options) {
  declared(name);
  bus.listen(name, handler, options);
}

/**
 * Whether a module carries a request out now (a button for it shows only then).
 * @param {keyof DrawerEvents} name
 */
export function heard(name) {
  declared(name);
  return bus.listening(name);
}

/**
 * A toast.
 * @param {string} message
 * @param {{ms?: number, action?: string, run?: () => unknown}} [options]
 */
export function note(message, options = {}) {
  send("note", { message: String(message ?? ""), ...options });
}

/**
 * Hears the host's pushes and sends each under the reaction it asks for.
 * @returns {Promise<void>} settles once pushes can arrive
 */
export function hearPushes() {
  return onHostEvent((event) => {
    const name = String(event?.event);
    // The last push's name, for tests that watch the page from outside.
    document.body.dataset.hostEvent = name;
    const reaction = pushReaction(name);
    if (reaction !== "none") bus.emit(reaction, event);
  });
}
