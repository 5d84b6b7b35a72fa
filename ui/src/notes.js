// The Notes page: the sidebar, the list of notes and the open note, in the window `notes`. Every
// note is the host's; the page draws what the host answers and asks it for each change. The page
// calls `notes_ready` once its start has run, whatever happened, so the hidden window comes up
// painted in its theme.
import { notesReady, onHostEvent, rpc, systemAccent } from "./bridge.js";
import { hoverChoices, paintHover } from "./kit/hover.js";
import { paintIcons } from "./kit/icons.js";
import { markPlatform, play, refreshSounds, setLook } from "./kit/kit.js";
import { en, startL10n } from "./kit/l10n.js";
import { closeMenu, menuOpen, showMenu } from "./kit/menus.js";
import { DEFAULT_THEME, applyTheme, isDark, setSystemAccent } from "./kit/themes.js";
import { panelOpen } from "./drawer/panels/panel.js";
import { foldStep, unfoldList, unfoldSide, unfolded, wireFolds } from "./notes/fold.js";
import { SORTS, askList, drawList, loadList, stepList } from "./notes/list.js";
import { closeNote, openNote, printNote, redrawFoot, reloadNote, setEditing } from "./notes/pane.js";
import { showNotesGraph } from "./notes/graph.js";
import { fromTemplate, newNote, todayNote } from "./notes/panels.js";
import "./notes/share.js";
import { flush, save, saveWaiting } from "./notes/saving.js";
import { SIDE_KEY, isDiagram, state, warn } from "./notes/state.js";
import { toast } from "./notes/toast.js";

const SEARCH_DELAY_MS = 150;
const $ = (selector) => document.querySelector(selector);

async function readSettings() {
  try {
    const settings = await rpc("settings");
    return settings !== null && typeof settings === "object" ? settings : {};
  } catch (reason) {
    warn("settings")(reason);
    return {};
  }
}

/**
 * The theme, accent, system look and hover look from the settings.
 * @param {Record<string, unknown> | null} read settings read just before, or null to read them
 */
async function paintLook(read = null) {
  const s = read ?? (await readSettings());
  setLook(s.systemLook === true);
  setSystemAccent(s.useSystemAccent === true ? await systemAccent() : null);
  applyTheme(s.appTheme, s.appearance, { effect: "plain", tint: s.drawerBackgroundTint });
  paintHover(hoverChoices(s), isDark(s.appearance));
}

/** A note another window asked for: all notes, a reload, then that note. @returns {Promise<boolean>} */
async function takePending() {
  let id = null;
  try {
    id = await rpc("noteTakePending");
  } catch {
    id = null;
  }
  if (typeof id !== "string" || id === "") return false;
  state.filter = "all";
  await loadList();
  await openNote(id);
  return true;
}

function onHost(event) {
  const name = event?.event;
  if (name === "lookChanged") paintLook().catch(warn("look"));
  // The list's and the open note's times are written in the language: drawn again once it applies.
  else if (name === "languageChanged") {
    startL10n(String(event.language ?? "")).then(() => {
      drawList();
      redrawFoot();
    }, warn("language"));
  }
  if (name === "notesChanged") takePending().catch(warn("noteTakePending"));
  if (name === "notesChanged" || name === "clipsChanged") {
    // The text being typed stays as it is: only the list reloads.
    // An open diagram keeps its editor's own drawing.
    if (state.editing || saveWaiting() || !state.note || isDiagram(state.note)) loadList();
    else reloadNote().catch(warn("noteGet"));
  }
}

function sortMenu() {
  const anchor = $(".nb-sort");
  showMenu(anchor, SORTS.map((s) => ({
    label: s.title,
    checked: s.id === state.sort,
    action: async () => {
      state.sort = s.id;
      await rpc("notesList", { sort: s.id }).catch(warn("notesList"));
      await loadList();
    },
  })), en("Sort by"));
}

function onKey(event) {
  if (panelOpen() || event.defaultPrevented) return;
  const ctrl = (event.ctrlKey || event.metaKey) && !event.altKey;
  const key = event.key.toLowerCase();
  const run = (work) => {
    event.preventDefault();
    Promise.resolve(work()).catch(warn(key));
  };
  if (ctrl && key === "n") run(newNote);
  else if (ctrl && key === "d") run(todayNote);
  else if (ctrl && key === "f") {
    run(() => {
      unfoldSide();
      const search = $(".nb-search input");
      search?.focus();
      search?.select();
    });
  } else if (event.key === "Escape" && unfolded() && !menuOpen()) run(foldStep);
  else if (ctrl && key === "e") run(() => setEditing(!state.editing));
  else if (ctrl && key === "s") {
    run(async () => {
      if (!state.note) return;
      if (await save(true)) {
        play("pop");
        toast(en("Saved"));
      }
    });
  } else if (ctrl && key === "p") run(printNote);
  else if (event.key === "Escape" && state.editing && !document.querySelector(".nb-typeahead")) {
    run(() => {
      closeMenu();
      return setEditing(false);
    });
  } else if ((event.key === "ArrowDown" || event.key === "ArrowUp") && document.activeElement === $(".nb-list") && !menuOpen()) {
    run(() => stepList(event.key === "ArrowDown" ? 1 : -1));
  }
}

function wire() {
  const search = $(".nb-search input");
  let searching = 0;
  search?.addEventListener("input", () => {
    clearTimeout(searching);
    searching = setTimeout(() => {
      state.query = search.value;
      loadList();
    }, SEARCH_DELAY_MS);
  });
  search?.addEventListener("keydown", (event) => {
    if (event.key !== "ArrowDown") return;
    event.preventDefault();
    unfoldList();
    $(".nb-list")?.focus();
    stepList(1);
  });
  $(".nb-new")?.addEventListener("click", () => void newNote());
  $(".nb-from-template")?.addEventListener("click", () => void fromTemplate());
  $(".nb-open-graph")?.addEventListener("click", () => void showNotesGraph());
  $(".nb-sort")?.addEventListener("click", sortMenu);
  wireFolds();
  document.addEventListener("keydown", onKey);
  globalThis.addEventListener("focus", () => void takePending().catch(warn("noteTakePending")));
  // Leaving the page saves.
  globalThis.addEventListener("pagehide", () => void save());
  document.addEventListener("visibilitychange", () => document.visibilityState === "hidden" && void save());
  globalThis.matchMedia?.("(prefers-color-scheme: dark)").addEventListener?.("change", () => void paintLook());
  onHostEvent(onHost).catch(warn("host events"));
}

async function start() {
  markPlatform("notes");
  // The style sheet holds no colours: the default theme until the settings are read.
  applyTheme(DEFAULT_THEME, "system", { effect: "plain", tint: "theme" });
  paintIcons(document.body);
  try {
    state.sideBySide = globalThis.localStorage.getItem(SIDE_KEY) === "1";
  } catch {
    state.sideBySide = false;
  }
  globalThis.qmFlushNotes = flush;
  wire();
  try {
    // The list is asked for at once: the host answers while the settings and the language are read.
    const asked = askList();
    asked.answer.catch(() => {});
    const settings = await readSettings();
    await startL10n(typeof settings.appLanguage === "string" ? settings.appLanguage : "").catch(warn("language"));
    refreshSounds();
    await paintLook(settings).catch(warn("look"));
    await loadList(asked);
    if (!(await takePending())) {
      if (state.items.length > 0) await openNote(state.items[0].id);
      else closeNote();
    }
  } catch (reason) {
    warn("start")(reason);
  } finally {
    await notesReady();
  }
}

if (typeof document !== "undefined" && document.body?.classList.contains("notes-page")) start();
