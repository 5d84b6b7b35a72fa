// The Vault tab: a banner that says whether the Vault is set up, locked or unlocked, then the cards
// and the captured secrets; and the Vault's panels (password, set or change it, a card, the card
// form, delete). Sealing, the password check and its back-off, expiry and the grace time are the
// host's. The page holds a secret only for one copy or while a card panel is open; a password lives
// in its field until the panel closes. Every call that may hold a secret is never logged.
import { copyVaultItem, helloAvailable, helloVault, rpc, warnFailure } from "../../bridge.js";
import { el, personal } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { en, fill, plural } from "../../kit/l10n.js";
import { showMenu } from "../../kit/menus.js";
import { note, on, send } from "../events.js";
import { load, state } from "../page.js";
import { closePanel, frame, own } from "../panels/panel.js";
import { registerView } from "../registry.js";
import { switchSetting } from "../settings/setkeys.js";
import { vaultRows } from "../views.js";

const warn = (what) => warnFailure("drawer", what);
const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);

export const MIN_PASSWORD = 8;
export const SEALED_ELSEWHERE = en("Sealed on another device. Only that device can open it.");
export const STAYED_LOCKED = en("The Vault stayed locked");
export const NOT_LOCKED = en("The Vault could not be locked.");
const PAUSED = en("Too many wrong passwords. Try again in %@ seconds.");
const PAUSE_SECONDS = 30;
// Long enough to read the set-up toast and reach its button.
const TURN_ON_MS = 9000;
const FIELD_NAMES = { number: en("Number"), cvv: "CVV", expiry: en("Expiry"), name: en("Name") };

// ---- words, without the DOM ----

/** Unicode code points, so an emoji counts one. @param {string} text */
export function codePoints(text) {
  return [...String(text ?? "")].length;
}

/**
 * How long ago a time was: "just now" under a minute (or unreadable), else minutes, hours or days.
 * @param {string} ts ISO time
 * @param {number} now milliseconds
 */
export function ageText(ts, now) {
  const at = Date.parse(ts);
  const seconds = Math.max(0, (now - at) / 1000);
  if (!Number.isFinite(seconds) || seconds < 60) return en("just now");
  if (seconds < 3600) return fill(en("%@m ago"), [Math.floor(seconds / 60)]);
  if (seconds < 86400) return fill(en("%@h ago"), [Math.floor(seconds / 3600)]);
  return fill(en("%@d ago"), [Math.floor(seconds / 86400)]);
}

/**
 * The time until a secret deletes itself: minutes (at least 1), hours under two days, else days.
 * @param {string} expires ISO time
 * @param {number} now milliseconds
 * @returns {string | null} null when the time cannot be read
 */
export function timeLeftText(expires, now) {
  const at = Date.parse(expires);
  if (!Number.isFinite(at)) return null;
  const minutes = Math.max(0, Math.round((at - now) / 60000));
  if (minutes < 60) return fill(en("in %@ min"), [Math.max(1, minutes)]);
  if (minutes < 48 * 60) return fill(en("in %@ h"), [Math.round(minutes / 60)]);
  return fill(en("in %@ days"), [Math.round(minutes / 1440)]);
}

/**
 * A row's title, detail and accessible name.
 * @param {{kind: string, title?: string, ts?: string, source?: string, label?: string, expires?: string,
 *   cardLabel?: string, brand?: string, last4?: string, elsewhere?: boolean}} entry a `vaultItems` entry
 * @param {number} now
 */
export function entryWords(entry, now) {
  if (entry.kind === "card") {
    const brand = String(entry.brand ?? "");
    const last4 = String(entry.last4 ?? "");
    return {
      title: entry.cardLabel ? String(entry.cardLabel) : en("Card"),
      own: Boolean(entry.cardLabel),
      // The card's brand and last digits are names.
      ownDetail: !entry.elsewhere,
      detail: entry.elsewhere ? en("Sealed on another device") : `${brand} ·· ${last4}`,
      name: fill(en("%@ card, %@ ending %@. Return pastes its number."), [String(entry.cardLabel ?? ""), brand, last4]),
    };
  }
  const title = entry.label ? String(entry.label) : en("Secret");
  const parts = [];
  // The app's name fills "from %@" and is not looked up: that part is drawn marked as names.
  let from = "";
  if (entry.elsewhere) parts.push(en("Sealed on another device"));
  else {
    if (entry.source) parts.push((from = fill(en("from %@"), [String(entry.source)])));
    parts.push(ageText(entry.ts, now));
    const left = entry.expires ? timeLeftText(entry.expires, now) : null;
    if (left !== null) parts.push(fill(en("deletes itself %@"), [left]));
  }
  return { title, own: false, detail: parts.join(" · "), ...(from ? { from } : {}), name: fill(en("%@, vaulted. Return pastes it."), [title]) };
}

/** The entries in display order: cards, then secrets, each in the host's order. */
export function displayOrder(entries) {
  const all = list(entries);
  return [...all.filter((e) => e?.kind === "card"), ...all.filter((e) => e?.kind === "secret")];
}

// Why the password is asked before a use: the action and the field it puts on the clipboard. Of a
// card only the number is ever pasted (Return, a double click, "Paste number").
const CARD_USES = {
  number: { paste: en("Enter your Vault password to paste this card's number."), copy: en("Enter your Vault password to copy this card's number.") },
  cvv: { copy: en("Enter your Vault password to copy this card's CVV.") },
  expiry: { copy: en("Enter your Vault password to copy this card's expiry date.") },
  name: { copy: en("Enter your Vault password to copy the name on this card.") },
};

/**
 * What the password panel says before an item is pasted or copied: what will happen, to what.
 * @param {{paste: boolean, field?: string, what?: "card" | "secret"}} how as `useVault` takes it
 */
function useReason({ paste, field, what }) {
  if ((what ?? (field ? "card" : "secret")) !== "card") {
    return paste ? en("Enter your Vault password to paste this secret.") : en("Enter your Vault password to copy this secret.");
  }
  const uses = CARD_USES[field ?? "number"] ?? CARD_USES.number;
  return (paste && uses.paste) || uses.copy;
}

/**
 * What the password panel says for an answer of `vaultUnlock` that did not open the Vault.
 * @param {{result?: string, wait?: number}} answer
 */
export function unlockProblem(answer) {
  if (answer?.result === "paused") return fill(PAUSED, [pauseSeconds(answer)]);
  if (answer?.result === "none") return en("This Vault has no password yet.");
  return en("That is not the Vault password.");
}

function pauseSeconds(answer) {
  return typeof answer?.wait === "number" && Number.isFinite(answer.wait) ? answer.wait : PAUSE_SECONDS;
}

/**
 * Why a new password cannot be sent, or null when it can.
 * @param {string} password
 * @param {string} again
 */
export function newPasswordProblem(password, again) {
  if (codePoints(password) < MIN_PASSWORD) return en("Use at least 8 characters.");
  if (password !== again) return en("The two passwords are not the same.");
  return null;
}

/**
 * What the change panel says for an answer of `vaultChangePassword` other than "ok".
 * @param {{result?: string, wait?: number}} answer
 */
export function changeProblem(answer) {
  if (answer?.result === "wrong") return en("The current password is not right.");
  if (answer?.result === "paused") return fill(PAUSED, [pauseSeconds(answer)]);
  if (answer?.result === "none") return en("This Vault has no password yet.");
  // The host could not store the new password: the old one still opens the Vault.
  if (answer?.result === "failed") return en("The password could not be changed. The old one still opens the Vault.");
  return en("Use at least 8 characters.");
}

/** The count line. @param {object | null} status @param {object[]} entries */
export function vaultCount(status, entries) {
  if (status?.setUp === false) return en("No password yet");
  const items = list(entries);
  const cards = items.filter((i) => i?.kind === "card").length;
  return `${plural(cards, en("%@ card"), en("%@ cards"))} · ${plural(items.length - cards, en("%@ secret"), en("%@ secrets"))}`;
}

/**
 * An ask whose answers come through only while no newer call began: an older one gives null.
 * @template T
 * @param {(...args: any[]) => Promise<T>} ask
 * @returns {(...args: any[]) => Promise<T | null>}
 */
export function latestOnly(ask) {
  let asked = 0;
  return async (...args) => {
    const mine = ++asked;
    const answer = await ask(...args);
    return mine === asked ? answer : null;
  };
}

// ---- small parts ----

function button(text, className = "sheet-button") {
  const b = el("button", className, text);
  b.type = "button";
  return b;
}

function iconButton(glyph, title, run) {
  const b = el("button", "icon-button vault-action");
  b.type = "button";
  b.title = title;
  b.setAttribute("aria-label", title);
  const svg = iconElement(glyph);
  if (svg) b.append(svg);
  b.addEventListener("click", (event) => {
    event.stopPropagation();
    run();
  });
  b.addEventListener("dblclick", (event) => event.stopPropagation());
  return b;
}

function field(label, input, extra) {
  const box = el("label", "panel-field vault-field");
  const head = el("span", "vault-field-label", label);
  if (extra) head.append(extra);
  box.append(head, input);
  return box;
}

function input(type, placeholder = "") {
  const i = el("input", "panel-filter vault-input");
  i.type = type;
  i.placeholder = placeholder;
  i.spellcheck = false;
  i.autocomplete = "off";
  return i;
}

// A password field with its show/hide eye.
function passwordInput(label) {
  const i = input("password");
  i.setAttribute("aria-label", label);
  const eye = el("button", "icon-button vault-eye");
  eye.type = "button";
  const show = (shown) => {
    i.type = shown ? "text" : "password";
    eye.title = shown ? en("Hide password") : en("Show password");
    eye.setAttribute("aria-label", eye.title);
    eye.replaceChildren(...[iconElement(shown ? "eye-slash" : "eye")].filter(Boolean));
  };
  show(false);
  eye.addEventListener("click", () => show(i.type === "password"));
  const wrap = el("div", "vault-secret-field");
  wrap.append(i, eye);
  return { input: i, box: field(label, wrap) };
}

function problemLine() {
  const line = el("div", "panel-hint error vault-problem");
  line.setAttribute("role", "alert");
  return line;
}

// A panel that settles its promise once: by what it did, or false when it leaves the page (Cancel,
// Esc, a click outside, another panel).
function settledPanel(title) {
  const { box, body } = frame(title);
  box.classList.add("vault-panel");
  let settle;
  const done = new Promise((resolve) => {
    let open = true;
    const watch = new MutationObserver(() => {
      if (!box.isConnected) finish(false);
    });
    watch.observe(box.closest(".panel-shade")?.parentElement ?? document.body, { childList: true });
    function finish(value) {
      if (!open) return;
      open = false;
      watch.disconnect();
      resolve(value);
    }
    settle = finish;
  });
  return { box, body, done, settle, open: () => box.isConnected };
}

// Return in a panel submits, unless a button other than the submit one has the focus.
function submitOnReturn(submit) {
  own((event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    const at = document.activeElement;
    if (at?.tagName === "BUTTON" && at !== submit) return;
    if (at?.tagName === "TEXTAREA") return;
    event.preventDefault();
    submit.click();
  });
}

function foot(...buttons) {
  const row = el("div", "panel-foot vault-foot");
  row.append(...buttons);
  return row;
}

// A host call of this tab: the answer, or the rejection's text in `failed` (logged by name only).
async function call(method, params) {
  try {
    return { answer: await rpc(method, params) };
  } catch (error) {
    warn(method)(error);
    return { failed: String(error?.message ?? error) };
  }
}

// The shell's copy of an item: as `call` answers.
async function copied(id, field, paste) {
  try {
    return { answer: await copyVaultItem(id, field, paste) };
  } catch (error) {
    warn("vault_copy")(error);
    return { failed: String(error?.message ?? error) };
  }
}

// ---- the password panel ----

/**
 * Asks for the Vault password.
 * @param {string} reason why it is asked
 * @returns {Promise<boolean>} true once the Vault opened, false on cancel
 */
export function askPassword(reason) {
  const panel = settledPanel(en("Unlock your Vault"));
  const { body } = panel;
  const password = passwordInput(en("Vault password"));
  const problem = problemLine();
  const cancel = button(en("Cancel"));
  const unlock = button(en("Unlock"), "sheet-button primary");
  body.append(el("p", "vault-lead", reason), password.box, problem, foot(cancel, unlock));
  const opened = () => {
    panel.settle(true);
    closePanel();
    send("vault-unlocked");
  };
  cancel.addEventListener("click", () => closePanel());
  unlock.addEventListener("click", async () => {
    if (unlock.disabled) return;
    const typed = password.input.value;
    if (typed === "") {
      password.input.focus();
      return;
    }
    unlock.disabled = true;
    problem.textContent = "";
    const { answer, failed } = await call("vaultUnlock", { password: typed });
    unlock.disabled = false;
    if (!panel.open()) return;
    if (failed !== undefined) {
      problem.textContent = STAYED_LOCKED;
      return;
    }
    if (answer?.result === "ok") {
      opened();
      return;
    }
    problem.textContent = unlockProblem(answer);
    password.input.focus();
    password.input.select();
  });
  submitOnReturn(unlock);
  password.input.focus();
  offerQuickUnlock(panel, unlock, problem, opened);
  return panel.done;
}

// The platform's quick unlock, where the Vault has it on and the platform offers it: tried at once.
async function offerQuickUnlock(panel, unlock, problem, opened) {
  if (shown.status?.quickUnlock !== true || !(await helloAvailable()) || !panel.open()) return;
  const hello = button(en("Use Windows Hello"));
  const attempt = async () => {
    const answer = await helloVault("unlock");
    if (!panel.open()) return;
    if (answer === "ok") opened();
    else if (answer !== "cancelled") problem.textContent = en("Windows Hello did not open the Vault. Use the Vault password.");
  };
  hello.addEventListener("click", attempt);
  unlock.before(hello);
  attempt();
}

// ---- setting or changing the password ----

/**
 * @callback Say a toast, with at most one button
 * @param {string} text
 * @param {{ms?: number, action?: string, run?: () => unknown}} [options]
 */

const READY = en("Vault ready. Copied secrets go here now.");
const READY_NOT_DETECTING = en("Vault ready. Copied secrets still go to your history while Detect and vault secrets is off.");

// After set-up, what becomes of copied secrets: with detection off they still go to the history,
// so the toast says that and offers to turn detection on.
async function sayReady(say, changed) {
  const { answer } = await call("vaultStatus");
  if (answer?.detection === true) {
    say(READY);
    return;
  }
  if (answer?.detection !== false) {
    say(en("Vault ready."));
    return;
  }
  say(READY_NOT_DETECTING, {
    ms: TURN_ON_MS,
    action: en("Turn On"),
    run: async () => {
      try {
        await switchSetting("vaultDetection", true);
      } catch (error) {
        warn("setSetting")(error);
        say(String(error?.message ?? error));
        return;
      }
      say(READY);
      changed();
    },
  });
}

/**
 * Sets the Vault password, or changes it.
 * @param {boolean} change
 * @param {Say} say
 * @param {() => void} [changed] what else to redraw once the user turns detection on from the toast
 * @returns {Promise<boolean>} true once saved
 */
export function setPassword(change, say, changed = () => {}) {
  const panel = settledPanel(change ? en("Change Vault password") : en("Set a Vault password"));
  const { body } = panel;
  const current = change ? passwordInput(en("Current password")) : null;
  const next = passwordInput(change ? en("New password") : en("Password"));
  const again = passwordInput(en("Type it again"));
  const problem = problemLine();
  const cancel = button(en("Cancel"));
  const save = button(change ? en("Change Password") : en("Set Password"), "sheet-button primary");
  body.append(el("p", "vault-lead", change
    ? en("Everything in the Vault stays as it is. Only the password that opens it changes.")
    : en("Cards and copied secrets are encrypted on this computer. Opening one asks for this password.")));
  if (current) body.append(current.box);
  body.append(next.box, again.box,
    el("div", "panel-hint", en("At least 8 characters. If you forget it, the Vault cannot be opened, not even by Quillmoor.")),
    problem, foot(cancel, save));
  cancel.addEventListener("click", () => closePanel());
  save.addEventListener("click", async () => {
    if (save.disabled) return;
    const wanted = next.input.value;
    const refused = newPasswordProblem(wanted, again.input.value);
    if (refused !== null) {
      problem.textContent = refused;
      (codePoints(wanted) < MIN_PASSWORD ? next : again).input.focus();
      return;
    }
    save.disabled = true;
    problem.textContent = "";
    const { answer, failed } = change
      ? await call("vaultChangePassword", { current: current.input.value, next: wanted })
      : await call("vaultSetUp", { password: wanted });
    save.disabled = false;
    if (!panel.open()) return;
    if (failed !== undefined) {
      problem.textContent = failed;
      return;
    }
    if (change && answer?.result !== "ok") {
      problem.textContent = changeProblem(answer);
      return;
    }
    if (!change && answer?.ok !== true) {
      problem.textContent = typeof answer?.failure === "string" && answer.failure ? answer.failure : en("The Vault could not be set up.");
      return;
    }
    panel.settle(true);
    closePanel();
    if (change) say(en("Vault password changed"));
    else await sayReady(say, changed);
  });
  submitOnReturn(save);
  (current ?? next).input.focus();
  return panel.done;
}

// ---- using an item ----

/**
 * Puts an item's text (or one of a card's fields) on the clipboard for 60 s, and pastes it when asked.
 * A locked Vault asks for the password, then tries once more.
 * @param {string} id
 * @param {{paste: boolean, field?: string, what?: "card" | "secret"}} how
 * @param {(text: string) => void} say
 * @returns {Promise<boolean>} true when the text went to the clipboard
 */
export async function useVault(id, { paste, field, what }, say) {
  let { answer, failed } = await copied(id, field, paste);
  if (failed === undefined && answer?.locked === true) {
    const opened = await askPassword(useReason({ paste, field, what }));
    if (!opened) return false;
    ({ answer, failed } = await copied(id, field, paste));
  }
  if (failed !== undefined) {
    say(STAYED_LOCKED);
    return false;
  }
  if (typeof answer?.failure === "string") {
    say(answer.failure);
    return false;
  }
  if (answer?.copied !== true) {
    say(STAYED_LOCKED);
    return false;
  }
  if (!paste) say(field ? fill(en("%@ copied, clears in 60 s"), [FIELD_NAMES[field] ?? en("Field")]) : en("Copied, clears in 60 s"));
  return true;
}

// ---- a card ----

/**
 * Opens a card's panel: its fields with copy buttons, its notes, Delete, Edit and Done.
 * @param {{id: string, cardLabel?: string}} entry
 * @param {(text: string) => void} say
 * @param {() => void} changed
 * @returns {Promise<HTMLElement | null>} the panel, or null when the card was not opened
 */
export async function showCard(entry, say, changed) {
  let { answer, failed } = await call("vaultCard", { id: entry.id });
  if (failed === undefined && answer?.locked === true) {
    if (!(await askPassword(en("Enter your Vault password to show this card.")))) return null;
    ({ answer, failed } = await call("vaultCard", { id: entry.id }));
  }
  if (failed === undefined && typeof answer?.failure === "string") {
    say(answer.failure);
    return null;
  }
  if (failed !== undefined || !isObject(answer?.card)) {
    say(STAYED_LOCKED);
    return null;
  }
  const card = answer.card;
  const { box, body } = frame(card.label ? String(card.label) : en("Card"));
  box.classList.add("vault-panel", "vault-card-panel");
  if (card.label) box.querySelector(".panel-head")?.setAttribute("translate", "no");
  const rows = el("div", "vault-card-fields");
  for (const [key, name, mono] of [["number", en("Number"), true], ["name", en("Name on card"), false], ["expiry", en("Expiry"), false], ["cvv", "CVV", true]]) {
    const value = typeof card[key] === "string" ? card[key] : "";
    if (value === "") continue;
    const row = el("div", "vault-card-field");
    const words = el("div", "vault-card-words");
    words.append(el("div", "vault-card-name", name), personal("div", mono ? "vault-card-value mono" : "vault-card-value", value));
    const copy = iconButton("copy", fill(en("Copy %@"), [name]), () => useVault(entry.id, { paste: false, field: key, what: "card" }, say));
    row.append(words, copy);
    rows.append(row);
  }
  body.append(rows);
  if (typeof card.notes === "string" && card.notes !== "") body.append(personal("div", "panel-text vault-notes", card.notes));
  const remove = button(en("Delete"), "sheet-button danger");
  const edit = button(en("Edit"));
  const doneButton = button(en("Done"), "sheet-button primary");
  remove.addEventListener("click", () => deleteItem({ ...entry, kind: "card" }, say, changed));
  edit.addEventListener("click", () => cardForm(say, changed, { id: entry.id, card }));
  doneButton.addEventListener("click", () => closePanel());
  body.append(foot(remove, edit, doneButton));
  submitOnReturn(doneButton);
  doneButton.focus();
  return box;
}

/**
 * The add or edit panel of a card. Without a Vault password, one is set first.
 * @param {Say} say
 * @param {() => void} changed
 * @param {{id: string, card: object}} [editing]
 * @returns {Promise<HTMLElement | null>} the panel, or null when it did not open
 */
export async function cardForm(say, changed, editing) {
  const status = await call("vaultStatus");
  if (status.failed !== undefined) {
    say(status.failed);
    return null;
  }
  if (status.answer?.setUp !== true && !(await setPassword(false, say, changed))) return null;
  const card = isObject(editing?.card) ? editing.card : {};
  const { box, body } = frame(editing ? en("Edit card") : en("Add card"));
  box.classList.add("vault-panel", "vault-form");
  const text = (value) => (typeof value === "string" ? value : "");
  const inputs = {
    label: input("text", "Personal, Work"),
    name: input("text"),
    number: input("text", "1234 5678 9012 3456"),
    expiry: input("text", "MM/YY"),
    cvv: input("password", en("Optional")),
    notes: input("text", en("Optional")),
  };
  for (const [key, i] of Object.entries(inputs)) i.value = text(card[key]);
  inputs.number.inputMode = "numeric";
  inputs.cvv.inputMode = "numeric";
  const brand = el("span", "vault-brand");
  const problem = problemLine();
  const cancel = button(en("Cancel"));
  const save = button(editing ? en("Save Card") : en("Add Card"), "sheet-button primary");
  const pair = el("div", "vault-pair");
  pair.append(field(en("Expiry"), inputs.expiry), field("CVV", inputs.cvv));
  body.append(field(en("Label"), inputs.label), field(en("Name on card"), inputs.name), field(en("Card number"), inputs.number, brand),
    pair, field(en("Notes"), inputs.notes),
    el("div", "panel-hint", en("Encrypted on this computer. Showing it again asks for your Vault password.")),
    problem, foot(cancel, save));

  // Only the answer to the latest ask is written back: an older one would undo newer typing.
  const format = latestOnly((params) => call("vaultCardFormat", params));
  const tidy = async () => {
    const latest = await format({ number: inputs.number.value, expiry: inputs.expiry.value, cvv: inputs.cvv.value });
    const answer = latest?.answer;
    if (!box.isConnected || !isObject(answer)) return;
    const tidied = { number: answer.number?.text, expiry: answer.expiry, cvv: answer.cvv };
    for (const [key, value] of Object.entries(tidied)) {
      if (typeof value === "string" && inputs[key].value !== value) inputs[key].value = value;
    }
    brand.textContent = typeof answer.number?.brand === "string" ? answer.number.brand : "";
  };
  for (const key of ["number", "expiry", "cvv"]) inputs[key].addEventListener("input", tidy);
  tidy();

  cancel.addEventListener("click", () => closePanel());
  save.addEventListener("click", async () => {
    if (save.disabled) return;
    save.disabled = true;
    problem.textContent = "";
    const params = Object.fromEntries(Object.entries(inputs).map(([key, i]) => [key, i.value]));
    if (editing) params.id = editing.id;
    const { answer, failed } = await call("vaultSaveCard", params);
    save.disabled = false;
    if (!box.isConnected) return;
    if (failed !== undefined) {
      problem.textContent = failed;
      return;
    }
    if (typeof answer?.problem === "string") {
      problem.textContent = answer.problem;
      inputs[Object.hasOwn(inputs, answer.field) ? answer.field : "number"].focus();
      return;
    }
    closePanel();
    say(editing ? en("Card updated") : en("Card added to the Vault"));
    changed();
  });
  submitOnReturn(save);
  (editing ? inputs.number : inputs.label).focus();
  return box;
}

/**
 * Asks before deleting an item for good.
 * @param {{id: string, kind: string}} entry
 * @param {(text: string) => void} say
 * @param {() => void} changed
 * @returns {HTMLElement} the panel
 */
export function deleteItem(entry, say, changed) {
  const card = entry.kind === "card";
  const { box, body } = frame(card ? en("Delete this card?") : en("Delete this vaulted secret?"));
  box.classList.add("vault-panel", "confirm-panel");
  const cancel = button(en("Cancel"));
  const remove = button(en("Delete"), "sheet-button primary danger");
  body.append(el("p", "vault-lead", en("It is removed from the Vault for good.")), foot(cancel, remove));
  cancel.addEventListener("click", () => closePanel());
  remove.addEventListener("click", async () => {
    if (remove.disabled) return;
    remove.disabled = true;
    const { failed } = await call("vaultDelete", { id: entry.id });
    closePanel();
    if (failed !== undefined) {
      say(failed);
      return;
    }
    say(card ? en("Card deleted") : en("Deleted"));
    changed();
  });
  submitOnReturn(remove);
  remove.focus();
  return box;
}

// ---- the tab ----

/**
 * @typedef {object} VaultHooks
 * @property {number} selected
 * @property {(index: number) => void} select
 * @property {(index: number, paste: boolean) => void} use
 * @property {Say} say
 * @property {() => void} changed
 * @property {() => void} openSettings
 */

function banner(status, hooks) {
  const unlocked = status?.unlocked === true;
  const box = el("div", unlocked ? "vault-banner open" : "vault-banner");
  const lock = el("span", "vault-lock");
  const svg = iconElement(unlocked ? "lock-open" : "lock-fill");
  if (svg) lock.append(svg);
  const words = el("div", "vault-banner-words");
  const buttons = el("div", "vault-banner-buttons");
  const action = (text, run, primary = false) => {
    const b = button(text, primary ? "sheet-button primary" : "sheet-button");
    b.addEventListener("click", run);
    buttons.append(b);
  };
  if (status?.setUp !== true) {
    words.append(el("div", "vault-banner-title", en("Keep cards and secrets encrypted")),
      el("div", "vault-banner-detail", status?.detection === false
        ? en("Set a Vault password to keep cards here, encrypted. Copied keys and tokens go to your history while Detect and vault secrets is off.")
        : en("Set a Vault password. Copied keys, tokens and card numbers then go here instead of your history.")));
    action(en("Set Password"), async () => {
      if (await setPassword(false, hooks.say, hooks.changed)) hooks.changed();
    }, true);
  } else {
    const detail = unlocked
      ? en("It locks again when the drawer closes.")
      : status.detection === false
        ? en("Copied secrets are not being vaulted. Turn on Detect and vault secrets in Settings.")
        : en("Opening a card or secret asks for your Vault password.");
    words.append(el("div", "vault-banner-title", unlocked ? en("Unlocked") : en("Locked")), el("div", "vault-banner-detail", detail));
    if (unlocked) {
      action(en("Lock"), async () => {
        // The banner is drawn again from the host's answer: a lock that failed leaves it unlocked.
        const { failed } = await call("vaultLock");
        if (failed !== undefined) hooks.say(NOT_LOCKED);
        hooks.changed();
      });
    } else if (status.detection === false) action(en("Settings"), () => hooks.openSettings());
    action(en("Add Card"), () => cardForm(hooks.say, hooks.changed), true);
  }
  box.append(lock, words, buttons);
  return box;
}

function row(entry, index, hooks, now) {
  const card = entry.kind === "card";
  const words = entryWords(entry, now);
  const item = el("div", `card vault-row ${card ? "vault-card" : "vault-secret"}`);
  item.classList.toggle("selected", index === hooks.selected);
  item.classList.toggle("elsewhere", entry.elsewhere === true);
  item.setAttribute("role", "option");
  item.setAttribute("aria-selected", String(index === hooks.selected));
  item.setAttribute("aria-label", words.name);
  item.dataset.index = String(index);
  const icon = el("span", "vault-row-icon");
  const svg = iconElement(card ? "creditcard" : "key");
  if (svg) icon.append(svg);
  const text = el("div", "vault-row-words");
  const detail = el("div", "vault-row-detail", words.from ? "" : words.detail);
  if (words.ownDetail) detail.setAttribute("translate", "no");
  if (words.from) {
    const from = el("span", "", words.from);
    from.dataset.l10n = "names";
    const rest = words.detail.slice(words.from.length);
    detail.append(from);
    if (rest) detail.append(el("span", "", rest));
  }
  text.append((words.own ? personal : el)("div", "vault-row-title", words.title), detail);
  const actions = el("div", "vault-row-actions");
  const remove = () => deleteItem(entry, hooks.say, hooks.changed);
  if (!entry.elsewhere) {
    actions.append(iconButton("copy", card ? en("Copy number") : en("Copy"), () => hooks.use(index, false)));
    if (card) actions.append(iconButton("creditcard", en("Show card"), () => showCard(entry, hooks.say, hooks.changed)));
  }
  actions.append(iconButton("trash", en("Delete"), remove));
  item.append(icon, text, actions);
  item.addEventListener("click", () => hooks.select(index));
  item.addEventListener("dblclick", () => hooks.use(index, true));
  item.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    hooks.select(index);
    const items = entry.elsewhere ? [] : [
      { label: card ? en("Paste number") : en("Paste"), keys: "⏎", action: () => hooks.use(index, true) },
      { label: card ? en("Copy number") : en("Copy"), keys: "Ctrl ⏎", action: () => hooks.use(index, false) },
      ...(card ? [
        { label: en("Copy CVV"), action: () => useVault(entry.id, { paste: false, field: "cvv", what: "card" }, hooks.say) },
        { label: en("Show card"), action: () => showCard(entry, hooks.say, hooks.changed) },
      ] : []),
      { separator: true },
    ];
    items.push({ label: en("Delete"), danger: true, action: remove });
    showMenu(new DOMRect(event.clientX, event.clientY, 0, 0), items);
  });
  return item;
}

/**
 * The banner, then the cards and the captured secrets under their headings. Without a password only
 * the banner shows.
 * @param {object | null} status the host's `vaultStatus`
 * @param {object[]} entries the host's `vaultItems`
 * @param {VaultHooks} hooks
 * @param {number} [now]
 * @returns {HTMLElement[]}
 */
export function vaultElements(status, entries, hooks, now = Date.now()) {
  const shownBanner = banner(status, hooks);
  if (status?.setUp !== true) return [shownBanner];
  const ordered = displayOrder(entries);
  const cards = ordered.filter((e) => e.kind === "card");
  const secrets = ordered.filter((e) => e.kind === "secret");
  const head = (words, counted, count) => el("div", "grid-head vault-head", count > 0 ? fill(counted, [count]) : words);
  const out = [shownBanner, head(en("Cards"), en("Cards (%@)"), cards.length)];
  if (cards.length === 0) out.push(el("div", "vault-empty", en("No cards yet. Everything you add is encrypted on this computer and needs your Vault password to open.")));
  cards.forEach((entry, i) => out.push(row(entry, i, hooks, now)));
  out.push(head(en("Captured secrets"), en("Captured secrets (%@)"), secrets.length));
  if (secrets.length === 0) {
    out.push(el("div", "vault-empty", status.detection === false
      ? en("Copied secrets are vaulted here once Detect and vault secrets is on.")
      : en("Copied API keys, card numbers and password-shaped text are vaulted here automatically.")));
  }
  secrets.forEach((entry, i) => out.push(row(entry, cards.length + i, hooks, now)));
  return out;
}

/**
 * Draws the vault tab into the grid.
 * @param {HTMLElement} grid
 * @param {{status: object|null, items: object[]}} vault
 * @param {VaultHooks} hooks
 */
export function drawVault(grid, vault, hooks) {
  grid.replaceChildren(...vaultElements(vault.status, vault.items, hooks));
}

/**
 * The vault's status and items, asked at once.
 * @returns {Promise<{status: object|null, items: object[]}>}
 */
export async function readVault() {
  const [status, items] = await Promise.all([rpc("vaultStatus"), rpc("vaultItems")]);
  return { status: isObject(status) ? status : null, items: list(items) };
}

/**
 * Locks the vault (each opening of the drawer and when it loses the focus). A failure is logged, and
 * told with `say` where the user sees the drawer: its vault may still be open.
 * @param {((text: string) => void) | null} [say]
 */
export function lockVault(say = null) {
  rpc("vaultLock").catch((error) => {
    warn("vaultLock")(error);
    say?.(NOT_LOCKED);
  });
}

let shown = { status: null, items: [] };
let lockCheck = 0;

/**
 * The drawer's Return (paste) and Ctrl Return (copy, then a reload) on the vault view.
 * @param {number} index
 * @param {boolean} paste
 */
export async function useEntry(index, paste) {
  const entry = displayOrder(shown.items)[index];
  if (!entry || entry.elsewhere) {
    note(SEALED_ELSEWHERE);
    return;
  }
  const card = entry.kind === "card";
  const used = await useVault(entry.id, { paste, what: card ? "card" : "secret", ...(card ? { field: "number" } : {}) }, note);
  if (used && !paste) load();
}

/** The drawer's Ctrl Backspace on the vault view. @param {number} index */
export function removeEntry(index) {
  const entry = displayOrder(shown.items)[index];
  if (entry) deleteItem(entry, note, () => load());
}

registerView("vault", {
  async load() {
    const vault = await readVault();
    return {
      rows: vaultRows(vault.items),
      after: () => {
        shown = vault;
      },
    };
  },
  draw(grid, page) {
    grid.className = "grid vault";
    grid.style.gridTemplateColumns = "";
    drawVault(grid, shown, {
      selected: page.state.selected,
      select: (index) => send("select", index),
      use: (index, paste) => void useEntry(index, paste),
      say: note,
      changed: () => void page.reload(),
      openSettings: () => send("open-settings", "privacy"),
    });
    const status = shown.status ?? {};
    clearTimeout(lockCheck);
    if (status.unlocked) {
      // Looks again once the unlock's grace is over, so the tab shows the vault locked.
      const grace = Math.max(5, Number(status.graceSeconds) || 0);
      lockCheck = setTimeout(() => page.state.view === "vault" && page.reload(), grace * 1000 + 300);
    }
    return vaultCount(shown.status, shown.items);
  },
  dispose() {
    clearTimeout(lockCheck);
  },
});

on("vault-unlocked", () => state.view === "vault" && load());
