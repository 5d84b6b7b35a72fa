// The first-run walkthrough: two pages in a panel of the panel kit. However it closes (its buttons,
// Esc, a click on the shade, or the drawer hiding under it), it is not shown by itself again.
import { rpc, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { en, fill } from "../../kit/l10n.js";
import { closePanel, frame, own } from "./panel.js";
import { keycaps } from "../settings/shortcuts.js";

const warn = (what) => warnFailure("drawer", what);

/** @typedef {{title: string, text: string, keys: string[], button: string}} WelcomePage */

/**
 * The open keys from a `hotkeys` answer: the key caps of the action "open", none when unset.
 * @param {unknown} hotkeys
 * @returns {string[]}
 */
export function openKeysOf(hotkeys) {
  const combo = (Array.isArray(hotkeys) ? hotkeys : []).find((h) => h?.action === "open")?.combo;
  return typeof combo === "string" && combo !== "" && combo !== "off" ? keycaps(combo) : [];
}

/**
 * Whether the desktop gave the open shortcut no keys because it gives programs none at all.
 * @param {unknown} hotkeys
 */
export function openKeysUnavailable(hotkeys) {
  return (Array.isArray(hotkeys) ? hotkeys : []).find((h) => h?.action === "open")?.problem === "unavailable";
}

/**
 * @param {string[]} openKeys
 * @param {boolean} direct pasting goes straight into the app in front
 * @param {boolean} xwaylandOnly the shell sees only copies made in apps that run on X11
 * @param {boolean} [noGlobalKeys] the desktop gives programs no global keys
 * @returns {WelcomePage[]}
 */
export function welcomePages(openKeys, direct, xwaylandOnly, noGlobalKeys = false) {
  const keyText = openKeys.length ? openKeys.join(" ") : en("the shortcut in Settings");
  // One whole text each, so a language can word it as one.
  const paste = direct
    ? (xwaylandOnly
      ? en("Press Return on a clip to paste it into the app you were using. Prefer to paste yourself? Turn off Paste to the app in front in Settings > General, and Return only copies. On Wayland, Quillmoor sees copies made in apps that run on X11 (XWayland).")
      : en("Press Return on a clip to paste it into the app you were using. Prefer to paste yourself? Turn off Paste to the app in front in Settings > General, and Return only copies."))
    : (xwaylandOnly
      ? en("Press Return on a clip to copy it, then Ctrl V to paste into any app. That’s it: no permissions, no setup. On Wayland, Quillmoor sees copies made in apps that run on X11 (XWayland).")
      : en("Press Return on a clip to copy it, then Ctrl V to paste into any app. That’s it: no permissions, no setup."));
  // A shortcut in Settings would be a promise this desktop cannot keep.
  const first = openKeys.length === 0 && noGlobalKeys
    ? en("Everything you copy (text, links, images, files) is saved and searchable. This desktop gives programs no global keys: bind “quillmoor open” to a key in its own settings to pop Quillmoor up from any app, then type to search and press Return to paste a clip.")
    : fill(en("Everything you copy (text, links, images, files) is saved and searchable. Press %@ in any app to pop it up, type to search, and Return to paste a clip."), [keyText]);
  return [
    { title: en("Welcome to Quillmoor"), text: first, keys: [], button: en("Next") },
    { title: direct ? en("Paste in one key") : en("Paste in two keys"), text: paste, keys: openKeys, button: en("Get started") },
  ];
}

function button(className, text, run) {
  const b = el("button", className, text);
  b.type = "button";
  b.addEventListener("click", run);
  return b;
}

/**
 * Opens the walkthrough.
 * @param {{direct: boolean, xwaylandOnly: boolean}} options
 * @returns {Promise<void>} settles when it closes
 */
export async function openWalkthrough({ direct, xwaylandOnly }) {
  const hotkeys = await rpc("hotkeys").catch((error) => {
    warn("hotkeys")(error);
    return [];
  });
  const pages = welcomePages(openKeysOf(hotkeys), direct, xwaylandOnly, openKeysUnavailable(hotkeys));
  const { box, body } = frame(en("Welcome"));
  box.classList.add("welcome-panel");
  const shade = box.parentElement;
  let at = 0;
  return new Promise((resolve) => {
    let over = false;
    const finish = (settle = resolve) => {
      if (over) return;
      over = true;
      watch.disconnect();
      document.removeEventListener("visibilitychange", turnedAway);
      rpc("setSetting", { key: "onboardingShown", value: true }).catch(warn("setSetting"));
      if (shade.isConnected) closePanel();
      settle();
    };
    // Esc and a click on the shade close the panel through the kit; its shade leaving is the sign.
    // Done waits for the end of that press, whose own focus change would otherwise come last.
    const watch = new MutationObserver(() => {
      if (!shade.isConnected) finish(() => setTimeout(resolve));
    });
    watch.observe(shade.parentElement ?? document.body, { childList: true });
    // A user who turns to another window hides the drawer with the walkthrough still up: that is
    // seen too, or every later start would open the drawer by itself and the first press close it.
    function turnedAway() {
      if (document.hidden) finish();
    }
    document.addEventListener("visibilitychange", turnedAway);
    const next = () => {
      if (at === pages.length - 1) finish();
      else draw(at + 1);
    };
    const back = () => {
      if (at > 0) draw(at - 1);
    };
    function draw(index) {
      at = index;
      const page = pages[at];
      const art = el("div", "welcome-art");
      const logo = el("img", "welcome-logo");
      logo.src = "assets/logo.png";
      logo.alt = "";
      art.append(logo);
      const keys = el("div", "welcome-keys");
      for (const cap of page.keys) keys.append(el("kbd", "", cap));
      keys.hidden = page.keys.length === 0;
      const dots = el("div", "welcome-dots");
      pages.forEach((_, i) => dots.append(el("span", i === at ? "welcome-dot on" : "welcome-dot")));
      const backButton = button("sheet-button", en("Back"), back);
      backButton.hidden = at === 0;
      const go = button("sheet-button primary", page.button, next);
      const buttons = el("div", "welcome-buttons");
      buttons.append(button("sheet-button ghost", en("Skip"), () => finish()), el("span", "welcome-gap"), backButton, go);
      body.replaceChildren(art, el("div", "welcome-title", page.title), el("div", "welcome-text", page.text), keys, dots, buttons);
      go.focus();
    }
    own((event) => {
      if (event.key === "Enter" || event.key === "ArrowRight") next();
      else if (event.key === "ArrowLeft") back();
      else return;
      event.preventDefault();
    });
    draw(0);
  });
}
