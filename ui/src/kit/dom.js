// Small DOM helpers every page shares. Text is always put in as text, never markup.

/**
 * An element with classes and, optionally, text.
 * @param {string} tag
 * @param {string} [className]
 * @param {string} [text]
 * @returns {HTMLElement}
 */
export function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

/**
 * An element whose text is the user's own (a clip, code, data): never translated.
 * @param {string} tag
 * @param {string} [className]
 * @param {string} [text]
 * @returns {HTMLElement}
 */
export function personal(tag, className, text) {
  const e = el(tag, className, text);
  e.setAttribute("translate", "no");
  return e;
}
