// Source-application icons. Filled in with their own feature.

/**
 * The icon address of an application, or null while none is known.
 * @param {string} _name
 * @param {() => void} _redraw called when an icon arrives later
 * @returns {string | null}
 */
export function appIconOf(_name, _redraw) {
  return null;
}
