// The message window: the text travels percent-encoded in the address fragment.

/**
 * The message and the look chosen by the address.
 * @param {string} hash location.hash, "#" included
 * @param {string} search location.search
 * @returns {{text: string, solid: boolean}}
 */
export function readHudAddress(hash, search) {
  let text = "";
  try {
    text = decodeURIComponent(hash.replace(/^#/, ""));
  } catch {
    // A broken escape shows nothing rather than half a message.
  }
  return { text, solid: search === "?solid" };
}

if (typeof document !== "undefined") {
  const { text, solid } = readHudAddress(location.hash, location.search);
  document.querySelector(".hud").textContent = text;
  if (solid) document.documentElement.classList.add("solid");
}
