// The labels row, toolbar and Paste Stack banner without the DOM: the chips of a view, the edge
// fades, the text scale, the Paste Next keys and what the banner says.
import { en, fill } from "../../kit/l10n.js";
import { keycaps } from "../settings/shortcuts.js";
import { viewOrder } from "../views.js";

/** The Paste Next keys until `hotkeys` first answers. */
export const FIRST_PASTE_NEXT_KEYS = "Ctrl+Alt+S";
const SHOWN_ITEMS = 4;
const ITEM_CHARACTERS = 22;

const FEATURES = {
  frequent: { words: en("Frequent"), icon: "flame" },
  stack: { words: en("Stack"), icon: "stack" },
  slots: { words: en("Slots"), icon: "number" },
  emoji: { words: en("Emoji"), icon: "face-smiling" },
  vault: { words: en("Vault"), icon: "lock-fill" },
};
/** The feature chips' keys in their natural order. */
export const FEATURE_KEYS = Object.keys(FEATURES);

const TEXT_SCALES = { compact: 0.92, regular: 1, large: 1.12, xlarge: 1.25 };

/**
 * The factor of a `textSize`; 1 for one it does not know.
 * @param {unknown} size
 */
export function textScale(size) {
  return typeof size === "string" && Object.hasOwn(TEXT_SCALES, size) ? TEXT_SCALES[size] : 1;
}

/**
 * Which edges of a sideways strip fade.
 * @param {{scrollWidth: number, clientWidth: number, scrollLeft: number}} strip
 */
export function edgeFades({ scrollWidth, clientWidth, scrollLeft }) {
  const overflow = scrollWidth - clientWidth;
  return { left: overflow > 1 && scrollLeft > 1, right: overflow > 1 && scrollLeft < overflow - 1 };
}

const itemCount = (stack) => (Array.isArray(stack?.items) ? stack.items.length : 0);

/**
 * The chips of the labels row on a view other than snippets and stack: "All" first (no key), then
 * the features and labels in the user's order, less the hidden ones but the current view's.
 * @param {{view: string, labels: {id: string, name: string}[], stack: object | null,
 *   settings: {chipOrder: string[], hiddenTabs: string[], collectionIcons: Record<string, string>}}} state
 * @returns {{key: string | null, view: string, words: string, icon: string | null, label?: string}[]}
 */
export function rowChips({ view, labels, stack, settings }) {
  const count = itemCount(stack);
  const byKey = new Map(labels.map((l) => [`label:${l.id}`, l]));
  const keys = viewOrder(labels, settings.chipOrder, settings.hiddenTabs, view).slice(1);
  return [
    { key: null, view: "all", words: en("All"), icon: "tray-full" },
    ...keys.map((key) => {
      const label = byKey.get(key);
      if (label) return { key, view: key, words: label.name, icon: null, label: label.id, symbol: settings.collectionIcons[label.id] ?? "tag.fill" };
      const words = key === "stack" && count > 0 ? fill(en("Stack %@"), [count]) : FEATURES[key].words;
      return { key, view: key, words, icon: FEATURES[key].icon };
    }),
  ];
}

/** The words of the feature chips, for the show-or-hide menu. @param {string} key */
export function featureWords(key) {
  return FEATURES[key]?.words ?? key;
}

/**
 * A stack item as the banner shows it: one line, trimmed, without a leading "#1 (Next to paste):"
 * style number, at most 22 characters.
 * @param {unknown} text
 */
export function stackItemText(text) {
  const line = String(text ?? "").replace(/\r\n|\r|\n/g, " ").trim();
  const bare = line.replace(/^#\d+(?:\s*\([^)]*\))?\s*:/, "").trim();
  return [...bare].slice(0, ITEM_CHARACTERS).join("");
}

/**
 * What the banner shows, or null when it is hidden.
 * @param {{collecting?: boolean, order?: string, items?: {text: string}[]} | null} stack
 * @param {string | null} keys the Paste Next keys, null when there are none
 */
export function bannerModel(stack, keys) {
  const items = Array.isArray(stack?.items) ? stack.items : [];
  const collecting = stack?.collecting === true;
  if (!collecting && items.length === 0) return null;
  const fifo = stack?.order === "fifo";
  const shown = items.slice(0, SHOWN_ITEMS).map((item, i) => ({
    className: i === 0 ? "stack-item next" : "stack-item",
    text: i === 0 ? fill(en("Next: %@"), [stackItemText(item.text)]) : `${i + 1} ${stackItemText(item.text)}`,
  }));
  if (items.length > SHOWN_ITEMS) shown.push({ className: "stack-item more", text: `+${items.length - SHOWN_ITEMS}` });
  return {
    collecting,
    title: fill(collecting ? en("Collecting · %@") : en("Paste Stack · %@"), [items.length]),
    items: shown,
    pasteNext: items.length > 0 ? (keys ? fill(en("Paste Next (%@)"), [keys]) : en("Paste Next")) : null,
    order: fifo
      ? { words: en("Oldest first"), title: en("Oldest copy pastes first. Click to paste the newest first.") }
      : { words: en("Newest first"), title: en("Newest copy pastes first. Click to paste the oldest first.") },
    last: collecting
      ? { words: en("Stop"), title: en("Stop collecting. What you collected stays, ready to paste.") }
      : { words: en("Clear"), title: en("Empty the stack. Your clips stay in history.") },
  };
}

/**
 * The Paste Next keys from a `hotkeys` answer: the "stackNext" keys joined by "+"; null when the
 * shell registered none, so no text names keys that do nothing.
 * @param {unknown} hotkeys
 * @returns {string | null}
 */
export function pasteNextKeys(hotkeys) {
  const combo = (Array.isArray(hotkeys) ? hotkeys : []).find((h) => h?.action === "stackNext")?.combo;
  return typeof combo === "string" && combo !== "" && combo !== "off" ? keycaps(combo).join("+") : null;
}
