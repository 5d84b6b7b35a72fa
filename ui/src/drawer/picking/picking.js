// What the user does with the drawer's clips: the keys, pasting and copying the selected clip,
// marks (multi-paste, merge, compare), deleting with a 6 s undo, restoring the previous clipboard,
// slot actions, stack moves, toasts, routine offers, the shortcuts panel and the add-to-label menu.
// Every clip, label and source text goes into the page as text, never as markup.
import {
  copyClip, hidePicker, pasteClip, rpc, saveSlot as saveSlotByShell, setDirectPaste, warnFailure,
} from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { labelGlyph } from "../../kit/kit.js";
import { en, fill, Lf, pluralForm } from "../../kit/l10n.js";
import { askText, showKeys, showMenu } from "../../kit/menus.js";
import { actionRow, openActions, setActionHooks } from "./actionbar.js";
import { panelOpen, watchPanels } from "../panels/panel.js";
import { heard, on, send } from "../events.js";
import {
  columnCount, dropRow, go, load, markSelection, render, select, setMarked, setSearch, state,
} from "../page.js";
import { keyAction, moveSelection, restoreNote, shortcutRows, slotRefusal, stepOf } from "./pickkeys.js";
import { openSheet, sheetKey, sheetOpen } from "../settings/entry.js";
import { SYNTHETIC, neighbourView, viewOrder } from "../views.js";
import { SLOT_KEY_CHOICES } from "../tabs/slots.js";
import { removeEntry, useEntry } from "../tabs/vault.js";

const TOAST_MS = 2200;
const TOAST_LEAVE_MS = 250;
const UNDO_MS = 6000;
const OFFER_MS = 9000;
const COPY_RELOAD_MS = 900;

const $ = (id) => document.getElementById(id);
const drawer = () => document.querySelector("main.drawer") ?? document.body;
const warn = (what) => warnFailure("drawer", what);
const isClipList = (view) => view === "all" || view === "frequent" || view.startsWith("label:");
const marking = () => state.marked.length > 0 && !SYNTHETIC.has(state.view);

// Runs a host call; a failure is logged and answers `failed`, so the action can end quietly.
const FAILED = Symbol("failed");
async function ask(method, params) {
  try {
    return await rpc(method, params);
  } catch (error) {
    warn(method)(error);
    return FAILED;
  }
}

// ---- toasts ----

let toast = null;

/** Removes any toast. */
export function removeToast() {
  if (!toast) return;
  clearTimeout(toast.timer);
  toast.element.remove();
  toast = null;
}

/**
 * Shows a toast, replacing the current one at once.
 * @param {string} message
 * @param {{ms?: number, action?: string, run?: () => unknown, names?: boolean}} [options] one button that runs
 *   `run`; `names`: the message's values are names (an app's, a label's)
 */
export function showToast(message, { ms = TOAST_MS, action, run, names = false } = {}) {
  removeToast();
  const element = el("div", "toast");
  element.setAttribute("role", "status");
  element.setAttribute("aria-live", "polite");
  const text = el("span", "toast-text", message);
  // The values of a message about an app or a label are names, never looked up as words.
  if (names) text.dataset.l10n = "names";
  element.append(text);
  if (action && run) {
    const button = el("button", "toast-action", action);
    button.type = "button";
    button.addEventListener("click", () => run());
    element.append(button);
  }
  drawer().append(element);
  const mine = { element, timer: 0 };
  mine.timer = setTimeout(() => {
    element.classList.add("leaving");
    mine.timer = setTimeout(() => {
      element.remove();
      if (toast === mine) toast = null;
    }, TOAST_LEAVE_MS);
  }, ms);
  toast = mine;
}

// ---- picking ----

/**
 * The clip to put on the clipboard for a row, by view; null when there is none.
 * Rejects when the host call fails (the pick stops).
 * @returns {Promise<import("../../bridge.js").Used | null>}
 */
async function clipFor(index) {
  const row = state.rows[index];
  if (state.view === "stack") {
    const item = await rpc("stackTake", { position: index });
    return typeof item?.text === "string" ? { text: item.text } : null;
  }
  if (state.view === "emoji") {
    rpc("useEmoji", { char: row.preview }).catch(warn("useEmoji"));
    return { text: row.preview };
  }
  if (state.view === "slots") {
    const text = await rpc("slotText", { slot: index + 1 });
    return typeof text === "string" ? { text } : null;
  }
  const used = await rpc("use", { id: row.id });
  return used && typeof used.text === "string" ? used : null;
}

// The clip for a row; a failed call is logged and answers `FAILED`, which picks nothing.
async function pickClip(index) {
  try {
    return await clipFor(index);
  } catch (error) {
    warn("pick")(error);
    return FAILED;
  }
}

/**
 * Pastes the row at an index into the app in front (the shell hides the drawer); with clips
 * marked, all of them joined. A missing row pastes nothing.
 * @param {number} index
 */
export async function pasteRow(index) {
  const row = state.rows[index];
  // The vault's entries and snippets with fields are used by their own modules.
  if (state.view === "vault") {
    await useEntry(index, true);
    return;
  }
  if (!row) return;
  if (row.type === "snippet" && state.marked.length === 0) {
    send("use-snippet", row);
    return;
  }
  if (marking()) {
    const joined = await ask("useMany", { ids: [...state.marked] });
    if (joined === FAILED) return;
    setMarked([]);
    render();
    if (typeof joined?.text === "string") await pasteClip({ text: joined.text }).catch(warn("paste"));
    return;
  }
  const used = await pickClip(index);
  if (used === FAILED) return;
  if (used) await pasteClip(used).catch(warn("paste"));
  else if (state.view === "slots") showToast(fill(en("Slot %@ is empty"), [index + 1]));
  else if (row.type === "image") showToast(en("This picture is not on this computer"));
}

/**
 * Copies the row at an index without pasting; the drawer stays open and reloads a little later.
 * @param {number} index
 */
export async function copyRow(index) {
  if (state.view === "vault") {
    await useEntry(index, false);
    return;
  }
  if (!state.rows[index]) return;
  const used = await pickClip(index);
  if (used === FAILED || !used) return;
  try {
    await copyClip(used);
  } catch (error) {
    warn("copy")(error);
    return;
  }
  showToast(en("Copied"));
  setTimeout(load, COPY_RELOAD_MS);
}

// ---- marks ----

/**
 * Marks or unmarks the clip at an index (not on the synthetic views).
 * @param {number} index
 */
export function toggleMark(index) {
  const id = state.rows[index]?.id;
  if (id === undefined || SYNTHETIC.has(state.view)) return;
  const at = state.marked.indexOf(id);
  if (at >= 0) state.marked.splice(at, 1);
  else state.marked.push(id);
  select(index);
  render();
}

function clearMarks() {
  setMarked([]);
  render();
}

/** Merges the marked clips into one and copies it. */
export async function mergeMarked() {
  const ids = [...state.marked];
  const joined = await ask("useMany", { ids });
  if (joined === FAILED) return;
  setMarked([]);
  render();
  if (typeof joined?.text === "string") {
    try {
      await copyClip({ text: joined.text });
      showToast(fill(pluralForm(ids.length, en("Merged %@ clip and copied it"), en("Merged %@ clips and copied them")), [ids.length]));
    } catch (error) {
      warn("copy")(error);
    }
  }
  load();
}

/** Compares the first two marked clips, in marking order. */
export async function compareMarked() {
  if (state.marked.length < 2) {
    showToast(en("Mark two clips with Ctrl M, then compare them"));
    return;
  }
  const count = state.marked.length;
  const answer = await ask("compare", { ids: state.marked.slice(0, 2) });
  if (answer === FAILED) return;
  // The compare panel takes the answer once it is part of the page.
  (await clipPanels()).openCompare(answer, count);
}

function markedChip(glyph, words, keys, run) {
  const chip = el("button", "marked-chip");
  chip.type = "button";
  const svg = iconElement(glyph);
  if (svg) chip.append(svg);
  chip.append(el("span", "marked-words", words), el("kbd", "keycap", keys));
  chip.addEventListener("click", run);
  return chip;
}

/**
 * Redraws the bar of marked clips: shown while clips are marked, not on a synthetic view and with
 * no panel open.
 * @param {{marked: string[], view: string}} s
 */
export function drawMarkedBar(s) {
  drawer().querySelector(".marked-bar")?.remove();
  const count = s.marked.length;
  if (count === 0 || SYNTHETIC.has(s.view) || panelOpen()) return;
  const bar = el("div", "marked-bar");
  bar.setAttribute("role", "toolbar");
  bar.setAttribute("aria-label", fill(en("%@ marked"), [count]));
  bar.append(el("span", "marked-count", fill(en("%@ marked"), [count])));
  bar.append(markedChip("merge", en("Merge"), "Ctrl ⏎", mergeMarked));
  // Shown once the compare panel is part of the page: without it the chip would show nothing.
  if (count >= 2) bar.append(markedChip("compare", en("Compare ① ②"), "Ctrl Shift X", compareMarked));
  bar.append(markedChip("xmark", en("Clear"), "esc", clearMarks));
  drawer().append(bar);
}

// ---- delete with undo ----

let pending = null; // {id, timer}
let deleting = Promise.resolve(); // the last delete sent to the host, until it answers

/** The id whose delete waits for its undo, or null. @returns {string | null} */
export function pendingDelete() {
  return pending?.id ?? null;
}

/**
 * Deletes for good the clip waiting for its undo, at once. A failed delete reloads, so the clip the
 * user thinks gone shows again rather than staying hidden.
 * @returns {Promise<void>}
 */
export async function commitPendingDelete() {
  if (!pending) return;
  const { id, timer } = pending;
  clearTimeout(timer);
  pending = null;
  deleting = ask("delete", { ids: [id], byHand: true });
  if ((await deleting) === FAILED) load();
}

/**
 * Brings back the clip whose delete waits: it was never deleted, so a reload shows it. The reload
 * waits for an earlier delete still on its way, which would otherwise show again.
 */
export function undoDelete() {
  if (!pending) return;
  clearTimeout(pending.timer);
  pending = null;
  showToast(en("Restored"));
  deleting.then(() => load());
}

/**
 * Deletes the row at an index with a 6 s undo (clip lists), or clears a filled slot.
 * @param {number} index
 */
export async function removeRow(index) {
  const row = state.rows[index];
  if (!row) return;
  if (state.view === "slots") {
    if (row.preview !== "") await clearSlot(index + 1);
    return;
  }
  // The vault asks before it deletes; other synthetic views have nothing to delete.
  if (state.view === "vault") {
    removeEntry(index);
    return;
  }
  if (!isClipList(state.view)) return;
  // The earlier delete goes on without holding this one up: a Ctrl Z at once must find it waiting.
  const earlier = commitPendingDelete();
  pending = { id: row.id, timer: setTimeout(commitPendingDelete, UNDO_MS) };
  dropRow(row.id);
  render();
  showToast(en("Deleted. Press Ctrl Z to undo"), { ms: UNDO_MS, action: en("Undo"), run: undoDelete });
  await earlier;
}

// ---- restore, slots, stack ----

/** Puts the previous clipboard text back on the clipboard. */
export async function restorePrevious() {
  const text = await ask("previous");
  if (text === FAILED) return;
  if (typeof text !== "string") {
    showToast(en("Nothing to restore"));
    return;
  }
  try {
    await copyClip({ text });
  } catch (error) {
    warn("copy")(error);
    return;
  }
  showToast(restoreNote(text));
}

/** @param {number} slot 1 to 9 */
export async function copySlot(slot) {
  const text = await ask("slotText", { slot });
  if (typeof text !== "string") return;
  try {
    await copyClip({ text });
  } catch (error) {
    warn("copy")(error);
    return;
  }
  showToast(fill(en("Slot %@ copied"), [slot]));
}

/** Saves the clipboard into a slot. @param {number} slot 1 to 9 */
export async function saveSlot(slot) {
  try {
    await saveSlotByShell(slot);
  } catch (error) {
    warn("save_slot")(error);
    const note = slotRefusal(error.message, slot);
    if (note) showToast(note);
    return;
  }
  load();
  showToast(fill(en("Saved to Slot %@"), [slot]));
}

/** @param {number} slot 1 to 9 */
export async function clearSlot(slot) {
  if ((await ask("slotClear", { slot })) === FAILED) return;
  load();
  showToast(fill(en("Slot %@ cleared"), [slot]));
}

/**
 * The slot-keys menu of the slot tiles.
 * @param {Element | DOMRect} anchor
 * @param {string} current the slot view's `keys`
 */
export function slotKeysMenu(anchor, current) {
  showMenu(anchor, SLOT_KEY_CHOICES.map(([value, label]) => ({
    label,
    own: value !== "off",
    checked: value === current,
    action: async () => {
      if ((await ask("setSetting", { key: "slotKeys", value })) !== FAILED) load();
    },
  })), en("Slot keys"));
}

/** Moves the selected stack item up (-1) or down (1); the host's push reloads the view. */
export async function moveStackItem(step) {
  const from = state.selected;
  const to = from + step;
  if (to < 0 || to >= state.rows.length) return;
  const moved = await ask("stackMove", { from, to });
  if (moved === FAILED || moved === null) return;
  select(to);
  markSelection();
}

// ---- labels ----

/**
 * The add-to-label menu for a clip: each label checked when the clip's label names hold it.
 * @param {{id: string, labels?: string[]}} row
 * @param {Element} anchor
 */
export function addToLabelMenu(row, anchor) {
  const names = Array.isArray(row.labels) ? row.labels : [];
  const icons = state.settings.collectionIcons;
  const items = state.labels.map((label) => {
    const checked = names.includes(label.name);
    return {
      label: label.name,
      glyph: labelGlyph(icons[label.id] ?? "tag.fill"),
      checked,
      action: () => ask(checked ? "removeFromLabel" : "addToLabel", { labelId: label.id, clipId: row.id }),
    };
  });
  if (items.length) items.push({ separator: true });
  items.push({
    label: en("New label"),
    glyph: "plus",
    action: async () => {
      const name = await askText(anchor, en("Label name"));
      if (name) await ask("createLabel", { name, clipId: row.id });
    },
  });
  showMenu(anchor, items, en("Add to label"));
}

// ---- offers and the shortcuts panel ----

const RULE_OFFERS = {
  skip: { text: en("Deleted %@ clips from %@. Stop capturing them?"), name: en("Skip clips from %@") },
  pin: { text: en("Pinned %@ clips from %@. Pin them automatically?"), name: en("Pin clips from %@") },
  label: { text: en("Filed %@ clips from %@ under %@. Do it automatically?"), name: en("Label clips from %@") },
};

/** Shows the waiting routine offer, when there is one (taking it removes it). */
export async function showWaitingOffer() {
  // Until the snippet editor or the rules page is part of the page nothing could take an offer up:
  // it stays with the host rather than being spent on a question with no answer.
  if (!heard("snippet-editor") && !heard("draft-rule")) return;
  const offer = await rpc("takeNudge").catch(() => null);
  if (!offer || typeof offer !== "object") return;
  if (offer.kind === "snippet") {
    // The snippet editor and the rules page take the offer's button once they are part of the page.
    const save = heard("snippet-editor") ? () => send("snippet-editor", { name: offer.name, body: offer.body }) : undefined;
    showToast(fill(en("Copied %@×. Make it a snippet?"), [offer.count]), { ms: OFFER_MS, action: en("Save snippet"), run: save });
    return;
  }
  const rule = offer.kind === "rule" ? RULE_OFFERS[offer.action] : undefined;
  if (!rule) return;
  const text = fill(rule.text, [offer.count, offer.app, offer.label]);
  // The drafted rule's name leaves the page (the user's rule keeps it): written in the language.
  const add = heard("draft-rule") ? () => send("draft-rule", { ...offer.rule, name: Lf(rule.name, offer.app) }) : undefined;
  showToast(text, { ms: OFFER_MS, action: en("Add rule"), run: add, names: true });
}

/** The keyboard-shortcuts panel under the info button. @param {Element} [anchor] */
export async function showShortcuts(anchor = $("shortcuts")) {
  const [hotkeys, slots] = await Promise.all([
    rpc("hotkeys").catch(() => []),
    rpc("slots").catch(() => null),
  ]);
  showKeys(anchor, en("Keyboard shortcuts"), shortcutRows(hotkeys, slots));
}

// ---- the action bar ----

/** What the action bar may ask of the page. */
const barHooks = {
  changed: () => load(),
  addToLabel: (row, anchor) => addToLabelMenu(row, anchor),
  remove: (row) => removeRow(state.rows.findIndex((r) => r.id === row.id)),
  // The bar offers "Open Settings" only once the settings sheet has given the page its hook.
  get settings() {
    return heard("open-settings") ? () => send("open-settings", "") : undefined;
  },
  go: (view) => go(view),
  restore: () => restorePrevious(),
  note: (message, options) => showToast(message, options),
};

/**
 * Opens the action bar for the selected clip (not on the synthetic views): every opening, by key,
 * toolbar, a card's "more" button or its right-click, comes this way.
 * @param {Element} [anchor] the selected card when not given
 */
export function openActionBar(anchor) {
  const row = state.rows[state.selected];
  if (!row || SYNTHETIC.has(state.view)) return;
  const at = anchor ?? document.querySelector("#grid .card.selected") ?? $("grid");
  openActions(panelRow(row), at);
}

// The bar's and the panels' view of a row: a sensitive clip not revealed is masked.
const panelRow = (row) => actionRow(row, row.sensitive === true && !state.revealed.has(row.id));
const clipPanels = () => import("../panels/clippanels.js");

/** Edit before paste (Ctrl E) on a row. @param {object} [row] */
async function editBeforePaste(row) {
  if (row) await (await clipPanels()).openEditor(panelRow(row));
}

// ---- keys ----

function clearSearch() {
  $("search").value = "";
  setSearch("");
  select(0);
  load();
}

function escape() {
  if (state.marked.length > 0) clearMarks();
  else if (state.search !== "") clearSearch();
  else hidePicker().catch(warn("hide_picker"));
}

function moveTo(key) {
  const step = stepOf(state.view, state.view === "slots" || state.view === "vault" ? 1 : columnCount());
  const next = moveSelection(key, state.selected, state.rows.length, step);
  if (next === null) return;
  select(next);
  markSelection();
  $("search").blur();
}

// Peek's moving keys move the selection and peek at the clip found there.
function peekSelected() {
  const row = state.rows[state.selected];
  if (!row) return;
  const step = (key) => {
    moveTo(key);
    peekSelected();
  };
  const index = state.selected;
  clipPanels().then((panels) => {
    if (state.view !== "emoji") return panels.openPeek(panelRow(row), step);
    panels.openEmojiPeek(row.preview, row.source, () => pasteRow(index), step);
  }).catch(warn("peek"));
}

function selectedCard() {
  return document.querySelector("#grid .card.selected") ?? $("grid");
}

function deleteSnippetMenu() {
  const row = state.rows[state.selected];
  showMenu(selectedCard(), [
    {
      label: fill(en("Delete “%@”"), [row.name || "snippet"]),
      danger: true,
      action: async () => {
        if ((await ask("deleteSnippet", { id: row.id })) !== FAILED) load();
      },
    },
    { label: en("Cancel"), action: () => {} },
  ]);
}

function stepView(step) {
  const s = state.settings;
  const order = viewOrder(state.labels, s.chipOrder, s.hiddenTabs, state.view);
  go(neighbourView(order, state.view, step)).catch(warn("go"));
}

const ACTIONS = {
  stackMove: (a) => moveStackItem(a.step),
  stackRemove: () => rpc("stackRemove", { position: state.selected }).catch(warn("stackRemove")),
  move: (a) => moveTo(a.key),
  saveSlot: () => saveSlot(state.selected + 1),
  copySlot: () => copySlot(state.selected + 1),
  merge: () => mergeMarked(),
  copy: () => copyRow(state.selected),
  paste: () => pasteRow(state.selected),
  escape,
  pasteAt: (a) => pasteRow(a.index),
  actions: () => openActionBar(),
  shortcuts: () => showShortcuts(),
  peek: peekSelected,
  newSnippet: () => send("snippet-editor", null),
  editSnippet: () => send("snippet-editor", state.rows[state.selected]),
  editBeforePaste: () => editBeforePaste(state.rows[state.selected]),
  mark: () => toggleMark(state.selected),
  deleteSnippet: deleteSnippetMenu,
  remove: () => removeRow(state.selected),
  undo: undoDelete,
  compare: () => compareMarked(),
  view: (a) => stepView(a.step),
  settings: () => openSheet("").catch(warn("settings")),
  typeInSearch: () => $("search").focus(),
};

/**
 * The drawer's key handler (an open panel, menu or suggestion list takes its keys before it).
 * @param {KeyboardEvent} event
 */
export function onKey(event) {
  if (sheetOpen()) {
    sheetKey(event);
    return;
  }
  const row = state.rows[state.selected];
  const action = keyAction(event, {
    view: state.view,
    rows: state.rows.length,
    selected: state.selected,
    selectedType: row?.type ?? null,
    marks: marking() ? state.marked.length : 0,
    search: $("search").value,
    inSearch: document.activeElement === $("search"),
    pending: pending !== null,
  });
  if (!action) return;
  if (!action.keep) event.preventDefault();
  Promise.resolve(ACTIONS[action.do](action)).catch(warn(action.do));
}

/** Takes the page's picking requests and keys; once, at page start. */
export function installPicking() {
  setActionHooks(barHooks);
  const requests = {
    "toggle-mark": toggleMark,
    paste: pasteRow,
    "label-menu": ({ index, anchor }) => state.rows[index] && addToLabelMenu(state.rows[index], anchor),
    remove: removeRow,
    "open-actions": openActionBar,
    restore: restorePrevious,
    "show-shortcuts": showShortcuts,
    "copy-slot": copySlot,
    "save-slot": saveSlot,
    "clear-slot": clearSlot,
    "slot-keys-menu": ({ anchor, current }) => slotKeysMenu(anchor, current),
    pin: ({ id, on: pinned }) => rpc("pin", { id, on: pinned }).catch(warn("pin")),
    note: ({ message, ...options }) => showToast(message, options),
    nudge: () => document.hasFocus() && showWaitingOffer(),
  };
  for (const [name, run] of Object.entries(requests)) {
    on(name, (payload) => Promise.resolve(run(payload)).catch(warn(name)));
  }
  on("setting-changed", ({ key, value }) => key === "pasteToFrontApp" && setDirectPaste(value !== false));
  document.addEventListener("keydown", onKey);
  // The marked bar does not show under a panel, and comes back when it closes.
  watchPanels(() => drawMarkedBar(state));
}
