// Source-application icons: the shell is asked once per source for the page's life, and a burst of
// arrivals redraws once.
import { appIconOf } from "../../bridge.js";

/** How long after the last arrival the waiting cards are drawn again. */
export const REDRAW_DELAY_MS = 60;

/**
 * An icon lookup over `ask`, with its own known sources and waiting redraws.
 * @param {(source: string) => Promise<string | null>} ask
 * @returns {(source: string, redraw: () => void) => string | null}
 */
export function iconLookup(ask) {
  /** @type {Map<string, string | null>} */
  const known = new Map();
  /** @type {Set<() => void>} */
  const waiting = new Set();
  let timer = null;

  const arrived = (source, icon) => {
    if (!icon) return;
    known.set(source, icon);
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      const redraws = [...waiting];
      waiting.clear();
      for (const redraw of redraws) redraw();
    }, REDRAW_DELAY_MS);
  };

  return (source, redraw) => {
    if (known.has(source)) return known.get(source) ?? null;
    known.set(source, null);
    waiting.add(redraw);
    ask(source).then((icon) => arrived(source, icon), () => {});
    return null;
  };
}

/**
 * The icon address of a source application, or null while none is known; `redraw` is called once
 * when icons asked for have arrived.
 */
export const appIcon = iconLookup(appIconOf);
