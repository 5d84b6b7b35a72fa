// Colour and JSON shapes of clip text. Only what drawing a card needs so far.

/**
 * The text pretty-printed when it is JSON, else null.
 * @param {string} text
 * @returns {string | null}
 */
export function prettyJson(text) {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return null;
  }
}

/**
 * The colour a text is, when it is exactly one colour; else null. Filled in with its own feature.
 * @param {string} _text
 * @returns {{hex: string, rgb: string} | null}
 */
export function colourOf(_text) {
  return null;
}
