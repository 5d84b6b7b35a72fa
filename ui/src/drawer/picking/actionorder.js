// The saved order of the quick actions, shared by the action bar and the cards' footers. Pure: no
// page. A clip shows only its own kind's actions, so a drag reorders that section alone and leaves
// where every other kind's actions stand.

/** Every quick action's token, in the built-in order. */
export const ORDERABLE = Object.freeze([
  "openFile", "revealInFinder", "smart", "fixSpelling", "qrCode", "transform", "editClip", "markdownPreview",
  "regexTest", "csvTable", "chart", "typeOut", "openLink", "extractText", "scanImage", "decodeQR", "redact",
  "saveImageAs", "burn",
]);

const known = new Set(ORDERABLE);

/**
 * Every known token once: the saved ones first, as saved, then the rest in built-in order.
 * @param {string[]} saved
 * @returns {string[]}
 */
export function globalOrder(saved) {
  const whole = new Set(saved.filter((token) => known.has(token)));
  for (const token of ORDERABLE) whole.add(token);
  return [...whole];
}

/**
 * The items in the saved order; items whose token was never saved follow, as they came.
 * @template {{token: string}} T
 * @param {T[]} items
 * @param {string[]} saved
 * @returns {T[]}
 */
export function applyOrder(items, saved) {
  if (saved.length === 0) return items;
  const keyOf = (item, at) => {
    const place = saved.indexOf(item.token);
    return place >= 0 ? place : saved.length + at;
  };
  return items
    .map((item, at) => ({ item, key: keyOf(item, at) }))
    .sort((a, b) => a.key - b.key)
    .map(({ item }) => item);
}

/**
 * The saved order after one section's token at `from` was dropped at `to`: the section's tokens
 * take the places its tokens held in the whole order, so no other token moves.
 * @param {string[]} saved
 * @param {string[]} section the tokens of the dragged chip's section, as shown
 * @param {number} from
 * @param {number} to
 * @returns {string[]}
 */
export function reorder(saved, section, from, to) {
  const whole = globalOrder(saved);
  if (!Number.isInteger(from) || from < 0 || from >= section.length) return whole;
  const moved = [...section];
  const [token] = moved.splice(from, 1);
  moved.splice(Math.min(Math.max(0, to), moved.length), 0, token);
  const inWhole = moved.filter((t) => whole.includes(t));
  const places = whole.map((t, at) => (inWhole.includes(t) ? at : -1)).filter((at) => at >= 0);
  const next = [...whole];
  places.forEach((at, i) => {
    next[at] = inWhole[i];
  });
  return [...next, ...moved.filter((t) => !whole.includes(t))];
}

/**
 * The slot nearest a point, rows weighing far more than columns; the first on ties, 0 for none.
 * @param {{x: number, y: number}[]} slots
 * @param {{x: number, y: number}} point
 * @returns {number}
 */
export function dropSlot(slots, point) {
  let best = 0;
  let bestScore = Infinity;
  slots.forEach((slot, at) => {
    const score = Math.abs(slot.y - point.y) * 1000 + Math.abs(slot.x - point.x);
    if (score < bestScore) {
      best = at;
      bestScore = score;
    }
  });
  return best;
}
