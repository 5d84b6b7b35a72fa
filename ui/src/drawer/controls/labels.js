// The controls around the grid: the labels row (chips the user orders, hides and drags), the label
// menus, the toolbar and header buttons, the Paste Stack banner, the empty stack view's guide and
// the resize grip. Names, sources and stack texts are put in as text, never as markup.
import { hidePicker, openNotes, pasteText, pauseHotkeys, resizeDrawer, rpc, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { LABEL_ICONS, labelGlyph } from "../../kit/kit.js";
import { en, fill } from "../../kit/l10n.js";
import { askKeys, askText, showIconGrid, showMenu } from "../../kit/menus.js";
import { hoverChoices, paintHover } from "../../kit/hover.js";
import { applyTheme, isDark } from "../../kit/themes.js";
import { followChip } from "../picking/chipdrag.js";
import { columnCount } from "../grid/grid.js";
import { openCustomize } from "./customize.js";
import {
  FEATURE_KEYS, FIRST_PASTE_NEXT_KEYS, bannerModel, edgeFades, featureWords, pasteNextKeys, rowChips, textScale,
} from "./labeltext.js";
import { heard, on, send } from "../events.js";
import { changeSettings, go, load, render, setStack, state } from "../page.js";
import { renderSheet } from "../settings/entry.js";
import { showToast } from "../picking/picking.js";
import { comboOf, keycaps } from "../settings/shortcuts.js";

const EDGE_ZONE = 24;
const EDGE_STEP = 8;
const SLIDE_MS = 120;

const $ = (id) => document.getElementById(id);
const drawer = () => document.querySelector("main.drawer");
const warn = (what) => warnFailure("drawer", what);
let pasteKeys = FIRST_PASTE_NEXT_KEYS;
let drag = null;

const isStackItems = (stack) => (Array.isArray(stack?.items) ? stack.items.length : 0);

function button(className, words, onClick, title) {
  const b = el("button", className, words);
  b.type = "button";
  if (title) b.title = title;
  b.addEventListener("click", onClick);
  return b;
}

function setIcon(element, name) {
  element.querySelector(":scope > svg")?.remove();
  element.dataset.icon = name;
  const svg = iconElement(name);
  if (svg) element.prepend(svg);
}

// --- the labels row ---------------------------------------------------------------------------

function chip(words, { icon = null, selected = false, title = "", onClick, personal = false }) {
  const c = el("button", "chip");
  c.type = "button";
  if (title) c.title = title;
  if (icon) {
    const svg = iconElement(icon);
    if (svg) c.append(svg);
  }
  const span = el("span", "", words);
  if (personal) span.setAttribute("translate", "no");
  c.append(span);
  c.classList.toggle("selected", selected);
  c.setAttribute("aria-pressed", String(selected));
  if (onClick) c.addEventListener("click", onClick);
  return c;
}

function switchTo(view) {
  return () => go(view).catch(warn("go"));
}

function stackChips(s) {
  const stack = s.stack ?? {};
  const count = isStackItems(stack);
  const collecting = stack.collecting === true;
  const fifo = stack.order === "fifo";
  return [
    chip(en("All"), { icon: "tray-full", onClick: switchTo("all") }),
    chip(count > 0 ? fill(en("Stack %@"), [count]) : en("Stack"), { icon: "stack", selected: true, onClick: switchTo("stack") }),
    chip(collecting ? en("Collecting") : en("Collect copies"), {
      icon: collecting ? "stop-circle" : "record-circle",
      title: en("Copies join the stack while this is on"),
      onClick: () => setCollecting(!collecting).then(() => load()),
    }),
    chip(fifo ? en("Oldest first") : en("Newest first"), {
      icon: "arrow-up-down",
      title: en("Paste order"),
      onClick: () =>
        rpc("setSetting", { key: "pasteStackOrder", value: fifo ? "lifo" : "fifo" }).then(() => load(), warn("setSetting")),
    }),
    chip(en("Clear"), {
      icon: "trash",
      onClick: () =>
        rpc("stackClear").then((answer) => {
          setStack(answer);
          paintToolbar(state);
          return load();
        }, warn("stackClear")),
    }),
  ];
}

function rowChipElements(s) {
  if (s.view === "snippets") {
    return [
      chip(en("All"), { icon: "tray-full", onClick: switchTo("all") }),
      chip(en("Snippets"), { icon: "sparkles", selected: true }),
      chip(en("New snippet"), { icon: "plus", title: en("New snippet (Ctrl N)"), onClick: () => send("snippet-editor", null) }),
      chip(en("Templates"), { icon: "books", onClick: () => send("templates") }),
      chip(en("Import"), { icon: "tray-arrow-down", title: en("Import or export snippets"), onClick: (event) => send("snippet-files", event.currentTarget) }),
    ];
  }
  if (s.view === "stack") return stackChips(s);
  return rowChips(s).map((c) => {
    const element = chip(c.words, {
      icon: c.label ? labelGlyph(c.symbol) : c.icon, selected: c.view === s.view, onClick: switchTo(c.view), personal: Boolean(c.label),
    });
    if (c.key) {
      element.dataset.key = c.key;
      element.addEventListener("pointerdown", (event) => pressChip(event, element));
    }
    if (c.label) {
      element.classList.add("label");
      element.addEventListener("contextmenu", (event) => {
        event.preventDefault();
        labelMenu(c.label, element);
      });
    }
    return element;
  });
}

function showSelectedChip(strip) {
  const selected = strip.querySelector(".chip.selected");
  if (!selected) return;
  const box = strip.getBoundingClientRect();
  const at = selected.getBoundingClientRect();
  if (at.left < box.left) strip.scrollLeft -= box.left - at.left;
  else if (at.right > box.right) strip.scrollLeft += at.right - box.right;
}

function setFades() {
  const strip = $("chips");
  const fades = edgeFades(strip);
  strip.classList.toggle("more-left", fades.left);
  strip.classList.toggle("more-right", fades.right);
}

/** Redraws the labels row. @param {object} s the page state */
export function drawLabelsRow(s) {
  if (drag?.dragging) return;
  $("snippets-pill").classList.toggle("on", s.view === "snippets");
  $("label-tools").hidden = s.view === "snippets" || s.view === "stack";
  const strip = $("chips");
  strip.replaceChildren(...rowChipElements(s));
  showSelectedChip(strip);
  setFades();
}

// --- dragging a chip --------------------------------------------------------------------------

function draggable() {
  return [...$("chips").querySelectorAll(".chip[data-key]")];
}

function pressChip(event, element) {
  if (event.button !== 0 || drag) return;
  const grab = event.clientX - element.getBoundingClientRect().left;
  drag = followChip(event, element, {
    sideways: true,
    move: (e) => moveChip(e, element, grab),
    end: () => {
      drag = null;
    },
    drop: saveChipOrder,
  });
}

// Other chips that changed place slide there from where they were.
function slide(before) {
  for (const [other, left] of before) {
    const now = other.getBoundingClientRect().left;
    if (now !== left) {
      other.animate([{ transform: `translateX(${left - now}px)` }, { transform: "none" }], { duration: SLIDE_MS, easing: "ease-out" });
    }
  }
}

function moveChip(event, element, grab) {
  const strip = $("chips");
  const others = draggable().filter((c) => c !== element);
  const next = others.find((c) => {
    const box = c.getBoundingClientRect();
    return box.left + box.width / 2 > event.clientX;
  });
  const wanted = next ?? others.at(-1)?.nextSibling ?? null;
  const changes = next ? element.nextElementSibling !== next : others.length > 0 && element.previousElementSibling !== others.at(-1);
  if (changes) {
    const before = new Map(others.map((c) => [c, c.getBoundingClientRect().left]));
    strip.insertBefore(element, wanted);
    slide(before);
  }
  const box = strip.getBoundingClientRect();
  if (event.clientX < box.left + EDGE_ZONE) strip.scrollLeft -= EDGE_STEP;
  else if (event.clientX > box.right - EDGE_ZONE) strip.scrollLeft += EDGE_STEP;
  element.style.transform = "";
  const natural = element.getBoundingClientRect().left;
  element.style.transform = `translateX(${event.clientX - grab - natural}px)`;
}

function saveChipOrder() {
  const visible = draggable().map((c) => c.dataset.key);
  rpc("setChipOrder", { visible }).then((order) => {
    changeSettings({ chipOrder: Array.isArray(order) ? order : visible });
    drawLabelsRow(state);
  }, warn("setChipOrder"));
}

// --- label menus ------------------------------------------------------------------------------

const labelOf = (id) => state.labels.find((l) => l.id === id);

async function recordLabelKeys(id, anchor) {
  const name = labelOf(id)?.name ?? "";
  await pauseHotkeys(true);
  let combo;
  try {
    combo = await askKeys(anchor, fill(en("Hotkey for %@"), [name]), comboOf);
  } finally {
    await pauseHotkeys(false);
  }
  if (combo === null) return;
  try {
    await rpc("setLabelHotkey", { id, combo });
  } catch (error) {
    const text = String(error?.message ?? "");
    showToast(text.startsWith("taken:")
      ? fill(en("%@ already uses these keys"), [text.slice(6)])
      : en("Use Ctrl, Alt or the Windows key with a letter, a digit, an F key or Space"));
    return;
  }
  changeSettings({ labelHotkeys: { ...state.settings.labelHotkeys, [id]: combo } });
  showToast(fill(en("%@ opens with %@"), [name, keycaps(combo).join(" ")]));
}

/**
 * The menu of a label chip.
 * @param {string} id
 * @param {Element} anchor
 */
export function labelMenu(id, anchor) {
  const label = labelOf(id);
  if (!label) return;
  const combo = state.settings.labelHotkeys[id];
  const items = [
    {
      label: en("Rename"),
      action: () =>
        askText(anchor, en("Label name"), label.name).then((name) => name && rpc("renameLabel", { id, name })).catch(warn("renameLabel")),
    },
    {
      label: combo ? en("Change hotkey") : en("Set hotkey"),
      keys: combo ? keycaps(combo).join(" ") : undefined,
      action: () => recordLabelKeys(id, anchor).catch(warn("setLabelHotkey")),
    },
  ];
  if (combo) {
    items.push({
      label: en("Remove hotkey"),
      action: () =>
        rpc("setLabelHotkey", { id, combo: null }).then(() => {
          const { [id]: _gone, ...rest } = state.settings.labelHotkeys;
          changeSettings({ labelHotkeys: rest });
        }, warn("setLabelHotkey")),
    });
  }
  items.push(
    {
      label: en("Change icon"),
      action: () => {
        const choices = LABEL_ICONS.map(([value, icon, name]) => ({ value, icon, name }));
        showIconGrid(anchor, en("Change icon"), choices, state.settings.collectionIcons[id] ?? "tag.fill", (icon) =>
          rpc("setLabelIcon", { id, icon }).then((icons) => {
            changeSettings({ collectionIcons: icons && typeof icons === "object" ? icons : {} });
            drawLabelsRow(state);
          }, warn("setLabelIcon")));
      },
    },
    { separator: true },
    {
      label: en("Delete label"),
      danger: true,
      action: () =>
        rpc("deleteLabel", { id }).then(() => state.view === `label:${id}` && go("all"), warn("deleteLabel")),
    },
  );
  showMenu(anchor, items);
}

function newLabel() {
  askText($("new-label"), en("Label name"))
    .then((name) => name && rpc("createLabel", { name }))
    .then((made) => made?.id && go(`label:${made.id}`))
    .catch(warn("createLabel"));
}

function showOrHideMenu() {
  const hidden = state.settings.hiddenTabs;
  const item = (key, words, own = false) => ({
    label: words,
    own,
    checked: !hidden.includes(key),
    action: () => {
      const ids = hidden.includes(key) ? hidden.filter((k) => k !== key) : [...hidden, key];
      rpc("setHiddenTabs", { ids }).then((stored) => {
        changeSettings({ hiddenTabs: Array.isArray(stored) ? stored : ids });
        drawLabelsRow(state);
      }, warn("setHiddenTabs"));
    },
  });
  const items = FEATURE_KEYS.map((key) => item(key, featureWords(key)));
  if (state.labels.length) items.push({ separator: true }, ...state.labels.map((l) => item(`label:${l.id}`, l.name, true)));
  showMenu($("tab-menu"), items, en("Show in the Labels row"));
}

// --- the Paste Stack --------------------------------------------------------------------------

async function setCollecting(on) {
  try {
    setStack(await rpc("stackCollect", { on }));
  } catch (error) {
    warn("stackCollect")(error);
    return;
  }
  paintToolbar(state);
}

async function pasteNext() {
  let next;
  try {
    next = await rpc("stackNext");
  } catch (error) {
    warn("stackNext")(error);
    return;
  }
  if (typeof next?.text !== "string") {
    showToast(en("Paste Stack is empty. Start collecting, then copy a few things."));
    return;
  }
  await pasteText(next.text).catch(warn("paste"));
}

async function flipOrder() {
  const order = state.stack?.order === "fifo" ? "lifo" : "fifo";
  await rpc("setSetting", { key: "pasteStackOrder", value: order });
  setStack(await rpc("stack"));
  showToast(order === "lifo" ? en("Newest copy pastes first") : en("Oldest copy pastes first"));
  paintToolbar(state);
  if (state.view === "stack") load();
}

async function stopOrClear() {
  const was = state.stack?.collecting === true;
  let stack = await rpc("stackCollect", { on: false });
  if (was) {
    const count = isStackItems(stack);
    showToast(count > 0 ? fill(en("Stopped collecting. %@ ready to paste."), [count]) : en("Stopped collecting"));
  } else {
    stack = await rpc("stackClear");
    showToast(en("Paste Stack cleared"));
  }
  setStack(stack);
  paintToolbar(state);
  drawLabelsRow(state);
  if (state.view === "stack") load();
}

function drawBanner(s) {
  const banner = $("stack-banner");
  const model = bannerModel(s.stack, pasteKeys);
  banner.hidden = model === null;
  if (!model) {
    banner.replaceChildren();
    return;
  }
  const dot = el("span", model.collecting ? "stack-dot collecting" : "stack-dot");
  const items = el("span", "stack-items");
  if (model.items.length === 0) items.append(el("span", "stack-empty", en("Copy something and it lines up here")));
  for (const item of model.items) {
    const span = el("span", item.className, item.text);
    // "Next: %@" is ours and is translated; the copied text in it, and the later items, are not.
    if (item.className.includes("next")) span.dataset.l10n = "names";
    else span.setAttribute("translate", "no");
    items.append(span);
  }
  const buttons = el("span", "stack-buttons");
  if (model.pasteNext) {
    buttons.append(button("stack-button primary", model.pasteNext, pasteNext, en("Paste the next item into the app in front")));
  }
  buttons.append(
    button("stack-button order", model.order.words, () => flipOrder().catch(warn("pasteStackOrder")), model.order.title),
    button("stack-button done", model.last.words, () => stopOrClear().catch(warn("stackCollect")), model.last.title),
  );
  banner.replaceChildren(dot, el("span", "stack-title", model.title), items, buttons);
}

/**
 * The empty stack view's guide.
 * @returns {HTMLElement}
 */
export function stackGuide() {
  const collecting = state.stack?.collecting === true;
  const guide = el("div", "empty stack-guide");
  const art = el("div", "empty-icon");
  art.append(iconElement(collecting ? "record-circle" : "stack"));
  guide.append(art, el("div", "empty-title", collecting ? en("Collecting. Copy what you need.") : en("Paste several things, one after another")));
  // Each line is one whole text, so a language can word it with the key in its place.
  if (collecting) {
    guide.append(el("div", "empty-line", pasteKeys
      ? fill(en("Each copy lines up here. At each spot, press %@ to paste the next one."), [pasteKeys])
      : en("Each copy lines up here. At each spot, open Quillmoor and click Paste Next.")));
  } else {
    const steps = el("ol", "stack-steps");
    const last = pasteKeys
      ? fill(en("At each spot, press %@ to paste the next one."), [pasteKeys])
      : en("At each spot, open Quillmoor and click Paste Next.");
    for (const step of [en("Start collecting."), en("Copy each thing you need, in any app."), last]) {
      steps.append(el("li", "", step));
    }
    guide.append(steps);
  }
  guide.append(
    button(collecting ? "stack-button" : "stack-button primary", collecting ? en("Stop collecting") : en("Start collecting"), () =>
      setCollecting(!collecting).then(() => load())),
    el("div", "stack-guide-note", en("Your history keeps every copy. The stack only decides what pastes next.")),
  );
  return guide;
}

/** Re-reads the Paste Next keys. @returns {Promise<void>} */
export async function readPasteNextKeys() {
  pasteKeys = pasteNextKeys(await rpc("hotkeys").catch(() => []));
  drawBanner(state);
  if (state.view === "stack" && isStackItems(state.stack) === 0) render();
}

// --- the toolbar ------------------------------------------------------------------------------

const APPEARANCES = ["system", "light", "dark"];
const APPEARANCE_ICONS = { system: "circle-half", light: "sun-fill", dark: "moon-fill" };

// Buttons whose panel or window a module of its own carries out, by the request it hears (sent
// with what the button gives): each shows only while that request is heard, so no button does
// nothing.
const HEARD_BUTTONS = {
  filters: ["filters", (button) => button],
  customize: ["customize", (button) => button],
  pause: ["pause-menu", (button) => button],
  settings: ["open-settings", () => ""],
  "notes-pill": ["notes", (button) => button],
};

function showHeardButtons() {
  for (const [id, [name]] of Object.entries(HEARD_BUTTONS)) $(id).hidden = !heard(name);
}

/** Paints the toolbar, the banner and the look. @param {object} s the page state */
export function paintToolbar(s) {
  showHeardButtons();
  const settings = s.settings;
  const rows = settings.layoutMode === "rows";
  setIcon($("layout"), rows ? "grid" : "rows");
  $("layout").title = rows ? en("Show as cards") : en("Show as rows");
  const appearance = APPEARANCES.includes(settings.appearance) ? settings.appearance : "system";
  setIcon($("appearance"), APPEARANCE_ICONS[appearance]);
  const named = { system: en("System"), light: en("Light"), dark: en("Dark") }[appearance];
  $("appearance").title = fill(en("Appearance: %@"), [named]);
  const collecting = s.stack?.collecting === true;
  setIcon($("stack"), collecting ? "stop-circle" : "record-circle");
  $("stack").classList.toggle("on", collecting);
  $("stack").title = collecting ? en("Paste Stack: stop collecting") : en("Paste Stack: collect copies");
  drawBanner(s);
  paintLook(settings);
  const main = drawer();
  main.classList.toggle("toolbar-hidden", !settings.showToolbar);
  main.classList.toggle("always-actions", settings.alwaysShowCardActions);
  main.classList.toggle("image-fill", settings.imageFit === "fill");
}

/**
 * The look: the theme with the background effect and tint, the density, text scale and corners,
 * then the hover look.
 * @param {object} settings the drawer's settings
 */
export function paintLook(settings) {
  applyTheme(settings.appTheme, settings.appearance, { effect: settings.drawerBackgroundEffect, tint: settings.drawerBackgroundTint });
  const root = document.documentElement;
  if (settings.density === "comfortable" || settings.density === "compact") root.dataset.density = settings.density;
  else delete root.dataset.density;
  root.style.setProperty("--text-scale", String(textScale(settings.textSize)));
  const corners = Number.parseFloat(settings.cardCorners);
  root.style.setProperty("--card-radius", `${Number.isFinite(corners) ? corners : 0}px`);
  paintHover(hoverChoices(settings), isDark(settings.appearance));
}

function saveSetting(key, value) {
  changeSettings({ [key]: value });
  rpc("setSetting", { key, value }).catch(warn("setSetting"));
  paintToolbar(state);
  render();
}

// The sliders button in the search field: the Customize panel, changing through the toolbar's own
// save. Its largest column count is what fits in the cards layout now.
on("customize", (anchor) => openCustomize(anchor, {
  current: () => state.settings,
  change: saveSetting,
  maxColumns: () => columnCount($("grid"), { ...state.settings, layoutMode: "cards", drawerColumns: "auto" }),
  openLook: () => send("open-settings", "look"),
}));

// The Notes button: the shell hides the drawer and opens (or raises) the Notes window.
on("notes", () => openNotes().catch(warn("open_notes")));

// --- the grip ---------------------------------------------------------------------------------

function wireGrip() {
  const grip = document.querySelector(".grab");
  grip.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    resizeDrawer();
  });
  // After a system resize the webview still counts the button as held and reports the next press
  // as a pointer move: a mouse press with no pointer press before it gets one made for it.
  let pointerPressed = false;
  document.addEventListener("pointerdown", () => {
    pointerPressed = true;
  }, true);
  document.addEventListener("mousedown", (event) => {
    if (event.button === 0 && !pointerPressed) {
      event.target.dispatchEvent(new PointerEvent("pointerdown", {
        bubbles: true, cancelable: true, composed: true,
        screenX: event.screenX, screenY: event.screenY, clientX: event.clientX, clientY: event.clientY,
        ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey,
        button: 0, buttons: event.buttons || 1, pointerId: 1, pointerType: "mouse", isPrimary: true,
      }));
    }
    pointerPressed = false;
  }, true);
}

/** Wires the labels row, the toolbar, the header buttons and the grip; once, at page start. */
export function wireControls() {
  const strip = $("chips");
  strip.addEventListener("scroll", setFades);
  globalThis.addEventListener("resize", setFades);
  strip.addEventListener("wheel", (event) => {
    if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
    strip.scrollLeft += event.deltaY;
    event.preventDefault();
  }, { passive: false });
  $("new-label").addEventListener("click", newLabel);
  $("tab-menu").addEventListener("click", showOrHideMenu);
  $("stack-banner").addEventListener("click", (event) => {
    if (!event.target.closest("button")) go("stack").catch(warn("go"));
  });
  const clicks = {
    layout: () => saveSetting("layoutMode", state.settings.layoutMode === "rows" ? "cards" : "rows"),
    appearance: () => saveSetting("appearance", APPEARANCES[(APPEARANCES.indexOf(state.settings.appearance) + 1) % 3]),
    restore: () => send("restore"),
    stack: () => setCollecting(state.stack?.collecting !== true).then(() => drawLabelsRow(state)),
    "hide-toolbar": () => saveSetting("showToolbar", false),
    "show-toolbar": () => saveSetting("showToolbar", true),
    actions: () => send("open-actions", $("actions")),
    shortcuts: () => send("show-shortcuts", $("shortcuts")),
    "snippets-pill": () => go(state.view === "snippets" ? "all" : "snippets").catch(warn("go")),
    close: () => hidePicker().catch(warn("hide_picker")),
  };
  for (const [id, run] of Object.entries(clicks)) $(id).addEventListener("click", run);
  for (const [id, [name, payload]] of Object.entries(HEARD_BUTTONS)) {
    $(id).addEventListener("click", () => heard(name) && send(name, payload($(id))));
  }
  showHeardButtons();
  wireGrip();
}

on("hotkeys", () => readPasteNextKeys().then(renderSheet).catch(warn("hotkeys")));
on("stack", () =>
  rpc("stack").then((stack) => {
    setStack(stack);
    paintToolbar(state);
    if (state.view === "stack") load();
    else drawLabelsRow(state);
  }, warn("stack")));
on("setting-changed", ({ key }) => key === "alwaysShowCardActions" && paintToolbar(state));
