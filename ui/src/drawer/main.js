// The drawer page: start-up, each opening of the drawer, search typing and the events the page
// receives. The page loads once, hidden, and lives as long as the shell; an opening is not a reload.
import {
  appInfo, directPaste, drawerResizable, glassState, onShellEvent, rpc,
  setDirectPaste, shellLanguage, showWelcome, spellingAvailable, systemAccent, warnFailure,
} from "../bridge.js";
import { actionRow, setQuickActionOrder, setQuickActionSwitches, setSpellingWorks, setTypingWorks } from "./picking/actionbar.js";
import { closePanel } from "./panels/panel.js";
import { openCompare, openEditor, openEmojiPeek, openPeek } from "./panels/clippanels.js";
import { closeFilters, filtersOpen, openFilters, readSources } from "./controls/filters.js";
import { attachSuggestions, takesFilters } from "./controls/suggest.js";
import { paintIcons } from "../kit/icons.js";
import { markPlatform, setLook, setSoundsEnabled } from "../kit/kit.js";
import { closeCustomize, paintToolbar, readPasteNextKeys, drawLabelsRow, wireControls } from "./controls/labels.js";
import { languageTable, startL10n } from "../kit/l10n.js";
import { paintPause, readPause } from "./controls/pause.js";
import { drawAround, hooks, load, markSelection, relayout, render, state } from "./page.js";
import { refreshCards } from "./grid/grid.js";
import { hearPushes, onPush } from "./pushes.js";
import { commitPendingDelete, drawMarkedBar, installPicking, removeToast, showToast, showWaitingOffer } from "./picking/picking.js";
import { draftRule } from "./settings/rules.js";
import { installSheet, openSheet, renderSheet, sheetOpen } from "./settings/sheet.js";
import { expandSnippet } from "./tabs/snippets.js";
import { lockVault } from "./tabs/vault.js";
import { paintLook } from "../kit/theme.js";
import { readUpdateStatus, recheckHeaderTip, showHeaderTip } from "./controls/tips.js";
import { openWalkthrough } from "./panels/welcome.js";
import { openingPlan, pickerViewPlan, readSettings, searchToRemember, viewOnTyping } from "./views.js";
// Each view registers itself with the page as its module loads.
import "./clips.js";
import "./emoji.js";
import "./slots.js";
import "./stack.js";

const SEARCH_DELAY_MS = 60;
const REMEMBER_DELAY_MS = 1500;
const OFFER_DELAY_MS = 400;

const $ = (id) => document.getElementById(id);
const drawer = () => document.querySelector("main.drawer");
const warn = (what) => warnFailure("drawer", what);
let searchTimer = 0;
let rememberTimer = 0;
let started = false;
let starting = null;
let accentAsking = null;
let heardOpening; // the view of the last opening heard before start-up ended (null: none named)

Object.assign(hooks, {
  select(index) {
    state.selected = index;
    markSelection();
  },
  reveal(id) {
    state.revealed.add(id);
    render();
  },
  pin(id, on) {
    rpc("pin", { id, on }).catch(warn("pin"));
  },
  iconArrived: (source) => refreshCards((row) => row.source === source),
  filters: (button) => (filtersOpen() ? closeFilters() : openFilters(button, $("search"), onSearchInput)),
});
// Paste, marks, delete, the add-to-label menu, the action bar's hooks and the keys.
installPicking();
drawAround(drawLabelsRow, drawMarkedBar);
// The clip panels the drawer's own keys open (Ctrl Y, Ctrl E, compare).
const panelRow = (row) => actionRow(row, row.sensitive === true && !state.revealed.has(row.id));
Object.assign(hooks, {
  peek(row, step) {
    if (state.view !== "emoji") {
      openPeek(panelRow(row), step).catch(warn("peek"));
      return;
    }
    const index = state.selected;
    openEmojiPeek(row.preview, row.source, () => hooks.paste(index), step);
  },
  editBeforePaste: (row) => row && openEditor(panelRow(row)).catch(warn("edit")),
  compare: openCompare,
});
installSheet(hooks);
// The routine offer "Add rule" opens the rule editor on the drafted rule.
hooks.draftRule = (rule) => {
  draftRule(rule);
  openSheet("rules").catch(warn("rules"));
};

function readAccent() {
  accentAsking ??= systemAccent().finally(() => {
    accentAsking = null;
  });
  return accentAsking;
}

function showClear() {
  $("clear").hidden = $("search").value === "";
}

/**
 * One opening of the drawer.
 * @param {string | null} view
 * @param {boolean} launch the load at start-up
 */
function opening(view, launch = false) {
  commitPendingDelete();
  drawerResizable().then((on) => { document.querySelector(".grab").classList.toggle("off", !on); }, warn("drawer_resizable"));
  if (!launch) {
    showHeaderTip();
    setTimeout(showWaitingOffer, OFFER_DELAY_MS);
  }
  lockVault();
  removeToast();
  const plan = openingPlan({
    view, keep: state.settings.pickerRestoreLastFilters, search: state.search, current: state.view,
  });
  state.search = plan.search;
  $("search").value = plan.search;
  showClear();
  state.selected = 0;
  state.view = plan.view;
  if (plan.settings !== null) openSheet(plan.settings).catch(warn("settings"));
  state.marked = [];
  closePanel();
  closeFilters();
  closeCustomize();
  const main = drawer();
  main.classList.remove("opening");
  void main.offsetWidth; // restart the animation
  main.classList.add("opening");
  $("search").focus();
  load();
  if (view === "welcome") {
    appInfo()
      .catch((error) => {
        warn("app_info")(error);
        return null;
      })
      .then((info) => openWalkthrough({ direct: directPaste(), xwaylandOnly: info?.xwaylandCopiesOnly === true }))
      .then(() => $("search").focus(), warn("welcome"));
  }
}

function onPickerView({ view }) {
  const plan = pickerViewPlan(String(view ?? ""));
  if (plan.settings !== null) {
    openSheet(plan.settings).catch(warn("settings"));
    return;
  }
  state.search = plan.search;
  $("search").value = plan.search;
  showClear();
  state.view = plan.view;
  state.selected = 0;
  $("search").focus();
  load();
}

function onSearchInput() {
  state.selected = 0;
  state.view = viewOnTyping(state.view);
  state.search = $("search").value;
  showClear();
  clearTimeout(searchTimer);
  searchTimer = setTimeout(load, SEARCH_DELAY_MS);
  clearTimeout(rememberTimer);
  const query = searchToRemember(state.search);
  if (query) {
    rememberTimer = setTimeout(() => rpc("rememberSearch", { query }).catch(warn("rememberSearch")), REMEMBER_DELAY_MS);
  }
}

// What the page does for each reaction to a host push.
const PUSH_REACTIONS = {
  language: (event) => startL10n(String(event.language ?? "")).then(() => shellLanguage(languageTable())),
  update: () => readUpdateStatus().then(() => sheetOpen() && renderSheet()),
  hotkeys: () => readPasteNextKeys().then(() => sheetOpen() && renderSheet()),
  nudge: () => document.hasFocus() && showWaitingOffer(),
  pause: () => readPause(),
  slots: () => state.view === "slots" && load(),
  stack: () =>
    rpc("stack").then((stack) => {
      state.stack = stack;
      paintToolbar(state);
      if (state.view === "stack") load();
      else drawLabelsRow(state);
    }, warn("stack")),
  // Hidden too: the drawer must show the newest copy the moment it opens (Ctrl+Alt+V then Return
  // pastes it); loading only at the opening would draw the old rows first and could paste one.
  reload: () => load(),
};

// Events other modules of this page send on window (Settings, the vault tab), with their detail.
const PAGE_EVENTS = {
  "look-changed": (look) => {
    Object.assign(state.settings, look);
    const ready = "useSystemAccent" in look && state.settings.useSystemAccent ? readAccent() : Promise.resolve();
    if ("systemLook" in look) setLook(look.systemLook === true);
    if ("appTheme" in look) recheckHeaderTip();
    markSettings();
    ready.then(() => {
      paintLook(state.settings);
      paintToolbar(state);
      render();
    });
  },
  "setting-changed": ({ key, value }) => {
    if (key === "pasteToFrontApp") setDirectPaste(value !== false);
    else if (key === "headerTipsEnabled") recheckHeaderTip();
    else if (key === "pinToTop" || key === "pickerRestoreLastFilters" || key === "alwaysShowCardActions") {
      state.settings[key] = value === true;
    } else if (key === "searchAutoSuggest") state.settings.searchAutoSuggest = value !== false;
    if (key === "pinToTop") load();
    if (key === "alwaysShowCardActions") markSettings();
    if (String(key).startsWith("qa")) {
      if (key === "qaOrder") setQuickActionOrder(value);
      else {
        state.settings.qa[key] = value;
        setQuickActionSwitches({ [key]: value });
      }
      render();
    }
  },
  "drawer-note": ({ message }) => showToast(String(message ?? "")),
  "sheet-closed": () => recheckHeaderTip(),
  "vault-unlocked": () => state.view === "vault" && load(),
};

function applyGlass({ on, rounded }) {
  document.documentElement.classList.toggle("glass", on === true);
  document.documentElement.dataset.corners = rounded ? "round" : "square";
}

function wirePage() {
  for (const [name, react] of Object.entries(PAGE_EVENTS)) {
    globalThis.addEventListener(name, (event) => react(event.detail ?? {}));
  }
  // Before the search's own input handler: the list follows the view the word was typed on.
  attachSuggestions($("search"), {
    shown: () => state.settings.searchAutoSuggest,
    filters: () => takesFilters(state.view),
    sources: () => rpc("sources").then(readSources, (error) => {
      warn("sources")(error);
      return [];
    }),
  });
  $("search").addEventListener("input", onSearchInput);
  $("clear").addEventListener("click", () => {
    $("search").value = "";
    onSearchInput();
    $("search").focus();
  });
  globalThis.addEventListener("focus", () => {
    const ready = state.settings.useSystemAccent ? readAccent() : Promise.resolve();
    ready.then(() => paintLook(state.settings));
  });
  globalThis.addEventListener("blur", lockVault);
  // Resize events come many to a frame: lay out once in the next frame, without drawing cards anew.
  let resizing = 0;
  globalThis.addEventListener("resize", () => {
    resizing ||= requestAnimationFrame(() => {
      resizing = 0;
      paintLook(state.settings);
      relayout();
    });
  });
  globalThis.matchMedia?.("(prefers-color-scheme: dark)").addEventListener?.("change", () => paintLook(state.settings));
}

// The root and drawer marks the style sheet keys on that follow the drawer's own settings.
function markSettings() {
  paintToolbar(state);
  paintPause();
}

async function readSettingsOnce() {
  const answer = await rpc("settings");
  state.settings = readSettings(answer);
  setSoundsEnabled(answer?.soundEffectsEnabled !== false);
  markSettings();
  document.body.dataset.settings = "loaded";
  setQuickActionSwitches(state.settings.qa);
  setQuickActionOrder(state.settings.qaOrder ?? []);
}

async function startUp(firstView) {
  await readSettingsOnce();
  appInfo().then((info) => setTypingWorks(info?.session !== "wayland"), warn("app_info"));
  readUpdateStatus();
  spellingAvailable().then((on) => {
    setSpellingWorks(on);
    if (!on) render();
  });
  setLook(state.settings.systemLook);
  if (state.settings.useSystemAccent) await readAccent();
  await startL10n(state.settings.appLanguage);
  shellLanguage(languageTable());
  state.stack = await rpc("stack").catch((error) => {
    warn("stack")(error);
    return null;
  });
  readPasteNextKeys();
  setDirectPaste(state.settings.pasteToFrontApp);
  paintToolbar(state);
  applyGlass(await glassState());
  onShellEvent("glass", applyGlass);
  await onShellEvent("picker-opened", (payload) => opening(payload?.view ?? null));
  onShellEvent("picker-view", onPickerView);
  onShellEvent("expand-snippet", (payload) => expandSnippet(payload?.id, payload?.erase));
  for (const [reaction, react] of Object.entries(PUSH_REACTIONS)) onPush(reaction, react);
  hearPushes().catch((error) => console.error("[drawer] host events:", error.message));
  started = true;
  // An opening heard while starting wins over the start's own: its view, and it is the user's.
  if (heardOpening !== undefined) opening(heardOpening);
  else opening(firstView, firstView === null);
  if (!state.settings.onboardingShown) showWelcome().catch(warn("open_view"));
}

// Start-up runs once; when its `settings` fails, the next opening tries it again.
function start(firstView) {
  starting ??= startUp(firstView)
    .catch((error) => {
      console.error("[drawer] start-up:", error.message);
      document.body.dataset.settings = "failed";
    })
    .finally(() => {
      starting = null;
    });
  return starting;
}

markPlatform("drawer");
paintIcons(document.body);
wirePage();
wireControls();
render();
onShellEvent("picker-opened", (payload) => {
  if (started) return;
  heardOpening = payload?.view ?? null;
  start(heardOpening);
});
start(null);
