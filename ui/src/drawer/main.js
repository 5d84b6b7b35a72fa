// The drawer page: start-up and each opening of the drawer, and the search field. Every other
// module takes what it needs from the page's bus (events.js) itself; this one wires start-up.
// The page loads once, hidden, and lives as long as the shell; an opening is not a reload.
import {
  appInfo, directPaste, drawerResizable, onShellEvent, rpc,
  setDirectPaste, showWelcome, spellingAvailable, warnFailure,
} from "../bridge.js";
import { setQuickActionOrder, setQuickActionSwitches, setSpellingWorks, setTypingWorks } from "./picking/actionbar.js";
import { closePanel } from "./panels/panel.js";
import { closeFilters, filtersOpen, openFilters, readSources } from "./controls/filters.js";
import { attachSuggestions, takesFilters } from "./controls/suggest.js";
import { paintIcons } from "../kit/icons.js";
import { markPlatform, setSoundsEnabled } from "../kit/kit.js";
import { DEFAULT_THEME, applyTheme } from "../kit/themes.js";
import { paintToolbar, readPasteNextKeys, drawLabelsRow, wireControls } from "./controls/labels.js";
import { closeCustomize } from "./controls/customize.js";
import { markSettings, startGlass, startLook, wireLook } from "./controls/look.js";
import { hearPushes, note, on } from "./events.js";
import {
  drawAround, load, render, select, setMarked, setSearch, setSettings, setStack, setView, state,
} from "./page.js";
import { commitPendingDelete, drawMarkedBar, installPicking, removeToast, showWaitingOffer } from "./picking/picking.js";
import { openSheet } from "./settings/entry.js";
import { expandSnippet } from "./tabs/snippets.js";
import { lockVault } from "./tabs/vault.js";
import { readUpdateStatus, showHeaderTip } from "./controls/tips.js";
import { openingPlan, pickerViewPlan, readSettings, searchToRemember, viewOnTyping } from "./views.js";
// Each view and each panel's quick actions register themselves as their module loads.
import "./tabs/clips.js";
import "./tabs/emoji.js";
import "./tabs/slots.js";
import "./tabs/stack.js";
import "./panels/quick.js";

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
let heardOpening; // the view of the last opening heard before start-up ended (null: none named)

// Paste, marks, delete, the add-to-label menu, the action bar's requests and the keys.
installPicking();
drawAround(drawLabelsRow, drawMarkedBar);

function showClear() {
  $("clear").hidden = $("search").value === "";
}

// For developers: the time from an opening to its next drawn frame, as a console line, which the
// shell writes out only under QUILLMOOR_DEBUG_PAGES (bench/effects.py reads it). A message posted
// from the frame's callback runs once that frame is drawn.
function timeOpening() {
  const start = performance.now();
  requestAnimationFrame(() => {
    const drawn = new MessageChannel();
    drawn.port1.onmessage = () => {
      drawn.port1.close();
      console.debug(`[drawer] opening: next frame after ${(performance.now() - start).toFixed(1)} ms`);
    };
    drawn.port2.postMessage(null);
  });
}

/**
 * One opening of the drawer.
 * @param {string | null} view
 * @param {boolean} launch the load at start-up
 */
function opening(view, launch = false) {
  timeOpening();
  commitPendingDelete();
  drawerResizable().then((on) => { document.querySelector(".grab").classList.toggle("off", !on); }, warn("drawer_resizable"));
  if (!launch) {
    showHeaderTip();
    setTimeout(showWaitingOffer, OFFER_DELAY_MS);
  }
  lockVault(note);
  removeToast();
  const plan = openingPlan({
    view, keep: state.settings.pickerRestoreLastFilters, search: state.search, current: state.view,
  });
  const sameRows = plan.view === state.view && plan.search === state.search;
  setSearch(plan.search);
  $("search").value = plan.search;
  showClear();
  select(0);
  setView(plan.view);
  if (plan.settings !== null) openSheet(plan.settings).catch(warn("settings"));
  setMarked([]);
  closePanel();
  closeFilters();
  closeCustomize();
  const main = drawer();
  main.classList.remove("opening");
  void main.offsetWidth; // restart the animation
  main.classList.add("opening");
  $("search").focus();
  // The rows in hand are current (a copy reloads them while the drawer is hidden): drawn now, with their
  // ages as of this opening, the window's first frame is the one the user reads, and the load's answer
  // changes only what changed meanwhile.
  if (sameRows && !launch) render();
  load();
  if (view === "welcome") {
    Promise.all([
      appInfo().catch((error) => {
        warn("app_info")(error);
        return null;
      }),
      import("./panels/welcome.js"),
    ])
      .then(([info, welcome]) => welcome.openWalkthrough({ direct: directPaste(), xwaylandOnly: info?.xwaylandCopiesOnly === true }))
      .then(() => $("search").focus(), warn("welcome"));
  }
}

function onPickerView({ view }) {
  const plan = pickerViewPlan(String(view ?? ""));
  if (plan.settings !== null) {
    openSheet(plan.settings).catch(warn("settings"));
    return;
  }
  setSearch(plan.search);
  $("search").value = plan.search;
  showClear();
  setView(plan.view);
  select(0);
  $("search").focus();
  load();
}

function onSearchInput() {
  select(0);
  setView(viewOnTyping(state.view));
  setSearch($("search").value);
  showClear();
  clearTimeout(searchTimer);
  searchTimer = setTimeout(load, SEARCH_DELAY_MS);
  clearTimeout(rememberTimer);
  const query = searchToRemember(state.search);
  if (query) {
    rememberTimer = setTimeout(() => rpc("rememberSearch", { query }).catch(warn("rememberSearch")), REMEMBER_DELAY_MS);
  }
}

function wirePage() {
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
  // The drawer hides as it loses the focus: a failed lock is logged, and the next opening locks again.
  globalThis.addEventListener("blur", () => lockVault());
  wireLook();
  on("filters", (button) => (filtersOpen() ? closeFilters() : openFilters(button, $("search"), onSearchInput)));
}

async function readSettingsOnce() {
  const answer = await rpc("settings");
  setSettings(readSettings(answer));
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
  spellingAvailable().then((works) => {
    setSpellingWorks(works);
    if (!works) render();
  });
  await startLook();
  setStack(await rpc("stack").catch((error) => {
    warn("stack")(error);
    return null;
  }));
  readPasteNextKeys();
  setDirectPaste(state.settings.pasteToFrontApp);
  paintToolbar(state);
  await startGlass();
  await onShellEvent("picker-opened", (payload) => opening(payload?.view ?? null));
  onShellEvent("picker-view", onPickerView);
  onShellEvent("expand-snippet", (payload) => expandSnippet(payload?.id, payload?.erase));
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
// The style sheet holds no colours: the first frame is the default theme until `settings` answers.
applyTheme(DEFAULT_THEME, "system", { effect: "plain", tint: "theme" });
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
