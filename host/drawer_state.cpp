// Decisions:
// - `pauseFor` takes 1 minute or more; anything past a week is held to a week (the tray passes any
//   number). The pause ends by a timer on the worker that re-checks the wall clock at least once a
//   minute, so a suspended machine still ends it on time; then `pauseChanged` is pushed.
// - A pause set or lifted through `setSetting capturePaused` replaces a timed one (settings.cpp drops
//   the end time).
#include "drawer_state.h"

#include <algorithm>
#include <cstdlib>

#include "backup.h"
#include "clip_text.h"
#include "params.h"
#include "rules.h"
#include "screenshots.h"
#include "settings.h"
#include "state.h"
#include "storage.h"
#include "vault.h"

namespace qm::host_side {

// Starts the host's background work in one pass, giving each part the same context: the pause
// watcher in this file first, then screenshots, rule expiry, storage, backup and vault.
void start_up(Context& context) {
  drawer_state::watch_pause(context);
  screenshots::restart(context);
  rules::watch_expiry(context);
  storage::start(context);
  backup::start(context);
  vault::start(context);
}

}  // namespace qm::host_side

namespace qm::host_side::drawer_state {

namespace {

// One week in minutes (7 × 24 × 60 = 10,080), the most that pauseFor stores.
constexpr std::int64_t kMaxPauseMinutes = 7 * 24 * 60;
// The longest single wait between two readings of the pause's end, so the wall clock is looked at
// again at least once a minute.
constexpr auto kPauseRecheck = std::chrono::minutes(1);
constexpr std::size_t kMaxEmojiRecents = 40;
constexpr std::size_t kMaxNames = 500;
constexpr std::size_t kMaxFolders = 50;

// One hover setting and its two defaults; a null default means fill_hover_defaults leaves the key
// alone, though handle_reset_hover still clears it.
struct HoverKey {
  std::string_view key;
  const char* plain;   // default of the usual look
  const char* system;  // default under systemLook
};
constexpr HoverKey kHoverKeys[] = {
    {"hoverEffectStyle", "grain", "plain"},
    {"hoverEffectIntensity", "balanced", "subtle"},
    {"hoverEffectTone", "accent", "neutral"},
    {"hoverEffectSpeed", "quick", "quick"},
    {"hoverAreaSurface", nullptr, nullptr},
    {"hoverAreaControl", nullptr, nullptr},
    {"hoverAreaMenu", nullptr, nullptr},
};

// The action names that qaOrder may hold; handle_set_quick_action_order drops any other token.
constexpr std::string_view kQuickActions[] = {
    "openFile", "revealInFinder", "smart",     "fixSpelling", "qrCode",     "transform",   "editClip",
    "markdownPreview", "regexTest", "csvTable", "chart",      "typeOut",    "openLink",    "extractText",
    "scanImage", "decodeQR",       "redact",    "saveImageAs", "burn",
};

// The only ids that tip_id accepts.
constexpr std::string_view kTips[] = {"quickPalette", "rules", "theme", "launchAtLogin"};

// Ends a timed pause once its end has passed, and otherwise schedules itself again under the timer
// name "pause".
void end_pause_when_due(Context& context) {
  auto on = settings::get(context.store, "capturePaused");
  auto until = settings::get(context.store, "pausedUntilMs");
  // A failed read schedules a retry; it does not give up, so a pause is not left running past its
  // end.
  if (!on || !until) {
    log_line(kTag, "the end of a pause could not be read; it is tried again in a minute");
    context.memory.timers.after(kPauseRecheck, "pause", end_pause_when_due);
    return;
  }
  // No pause, or a pause with no numeric end, needs no timer, so the chain stops without
  // scheduling another check.
  if (*on != true || !until->is_number()) return;
  const auto left = static_cast<std::int64_t>(until->get<double>()) - now_ms();
  if (left > 0) {
    // The wait is capped at a minute: with 150,000 ms left it waits 60,000, then 60,000, then
    // 30,000.
    auto wait = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(left), kPauseRecheck);
    context.memory.timers.after(wait, "pause", end_pause_when_due);
    return;
  }
  // All three keys change in one transaction, so capturePaused is never left false while an end
  // time is still stored.
  auto ended = context.store.transaction([&]() -> Result<void> {
    if (auto off = settings::put(context.store, "capturePaused", false); !off) return off;
    if (auto gone = settings::put(context.store, "pausedUntil", nullptr); !gone) return gone;
    return settings::put(context.store, "pausedUntilMs", nullptr);
  });
  if (!ended) {
    log_line(kTag, "a pause could not be ended: " + ended.error().text);
    context.memory.timers.after(kPauseRecheck, "pause", end_pause_when_due);
    return;
  }
  // pauseChanged is pushed only after the settings are saved.
  context.writer.push("pauseChanged");
}

// Gives an empty array when the read fails or the stored value is not an array, so callers can
// always treat the result as a list.
Json stored_list(Store& store, std::string_view key) {
  auto list = state::get(store, key, Json::array());
  return list && list->is_array() ? *list : Json::array();
}

Result<std::string> tip_id(const Json& params) {
  auto id = params::text(params, "id", 32);
  if (!id) return id;
  if (std::ranges::find(kTips, *id) == std::end(kTips)) return fail("There is no header tip called " + *id + ".");
  return id;
}

}  // namespace

// Only "~" and paths starting "~/" are expanded; "~name/x" and any path when HOME is unset come
// back unchanged. With HOME=/home/a, "~/Pictures" becomes "/home/a/Pictures".
std::string expand_home(const std::string& folder) {
  const char* home = std::getenv("HOME");
  if (home != nullptr && (folder == "~" || folder.starts_with("~/"))) return home + folder.substr(1);
  return folder;
}

// Fills keys that are missing or null with the systemLook default when systemLook is exactly true,
// and with the usual default otherwise. Keys whose defaults are null are skipped.
void fill_hover_defaults(Json& map) {
  const bool system = map.contains("systemLook") && map["systemLook"] == true;
  for (const auto& hover : kHoverKeys)
    if (hover.plain != nullptr && (!map.contains(hover.key) || map[hover.key].is_null()))
      map[std::string(hover.key)] = system ? hover.system : hover.plain;
}

// The zero delay makes the first check run as soon as the worker's timers run, not on this call's
// stack.
void watch_pause(Context& context) { context.memory.timers.after(std::chrono::milliseconds(0), "pause", end_pause_when_due); }

Result<Json> handle_pause_for(Context& context, const Json& params) {
  if (auto checked = params::need_object(params); !checked) return std::unexpected(checked.error());
  auto found = params.find("minutes");
  std::int64_t minutes = 0;
  // An unsigned count above a week would fail the range check in params::whole, so it is held to a
  // week before that check. Zero, negatives and fractions still go to params::whole and fail.
  if (found != params.end() && found->is_number_unsigned() && found->get<std::uint64_t>() > kMaxPauseMinutes) {
    minutes = kMaxPauseMinutes;
  } else {
    auto whole = params::whole(params, "minutes", 1, kMaxPauseMinutes);
    if (!whole) return fail("The minutes must be a whole number of 1 or more.");
    minutes = *whole;
  }
  // 90 minutes gives an end 5,400,000 ms from now.
  const std::int64_t until = now_ms() + minutes * 60 * 1000;
  auto stored = context.store.transaction([&]() -> Result<void> {
    if (auto on = settings::put(context.store, "capturePaused", true); !on) return on;
    if (auto iso = settings::put(context.store, "pausedUntil", iso_time(until)); !iso) return iso;
    return settings::put(context.store, "pausedUntilMs", until);
  });
  if (!stored) return std::unexpected(stored.error());
  // The watcher is started only after the new end is stored, so its first check reads that end.
  watch_pause(context);
  context.writer.push("pauseChanged");
  return nullptr;
}

// Clears all seven hover keys in one transaction, including those without defaults, then pushes
// lookChanged.
Result<Json> handle_reset_hover(Context& context, const Json&) {
  auto done = context.store.transaction([&]() -> Result<void> {
    for (const auto& hover : kHoverKeys)
      if (auto gone = settings::put(context.store, hover.key, nullptr); !gone) return gone;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  context.writer.push("lookChanged");
  return nullptr;
}

Result<Json> handle_set_quick_action_order(Context& context, const Json& params) {
  auto order = params::texts(params, "order", 100, 32);
  if (!order) return std::unexpected(order.error());
  Json saved = Json::array();
  // Keeps known actions at their first place only: ["smart","bogus","smart","qrCode"] is saved as
  // ["smart","qrCode"].
  for (const auto& token : *order)
    if (std::ranges::find(kQuickActions, token) != std::end(kQuickActions) &&
        std::ranges::find(saved, Json(token)) == saved.end())
      saved.push_back(token);
  if (auto put = settings::put(context.store, "qaOrder", saved); !put) return std::unexpected(put.error());
  return saved;
}

Result<Json> handle_excluded_apps(Context& context, const Json&) { return stored_list(context.store, "excludedApps"); }

// Trims spaces at both ends and drops empty names. Names with the same fold() count as duplicates,
// and the first spelling is kept.
Result<Json> handle_set_excluded_apps(Context& context, const Json& params) {
  auto names = params::texts(params, "names", kMaxNames, 256);
  if (!names) return std::unexpected(names.error());
  Json kept = Json::array();
  std::vector<std::string> seen;
  // The name is taken by copy, so trimming changes only this loop's copy.
  for (auto name : *names) {
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    std::string key = fold(name);
    if (name.empty() || std::ranges::find(seen, key) != seen.end()) continue;
    seen.push_back(key);
    kept.push_back(name);
  }
  if (auto put = state::put(context.store, "excludedApps", kept); !put) return std::unexpected(put.error());
  return nullptr;
}

Result<Json> handle_screenshot_folders(Context& context, const Json&) {
  Json suggested = Json::array();
  // Only the candidates that exist once expanded are suggested; they are returned in their "~"
  // form.
  for (const char* folder : {"~/Pictures/Screenshots", "~/Pictures", "~/Videos/Screencasts"}) {
    // The error_code overload makes a failed check count as "not a directory" without throwing.
    std::error_code error;
    if (std::filesystem::is_directory(expand_home(folder), error)) suggested.push_back(folder);
  }
  return Json{{"folders", stored_list(context.store, "screenshotFolders")}, {"suggested", suggested}};
}

Result<Json> handle_set_screenshot_folders(Context& context, const Json& params) {
  auto folders = params::texts(params, "folders", kMaxFolders, 4096);
  if (!folders) return std::unexpected(folders.error());
  Json kept = Json::array();
  Json missing = Json::array();
  // Folders are stored as given, not expanded. A folder that does not exist is still kept and is
  // also reported in missing.
  for (const auto& folder : *folders) {
    if (folder.empty() || std::ranges::find(kept, Json(folder)) != kept.end()) continue;
    kept.push_back(folder);
    std::error_code error;
    if (!std::filesystem::is_directory(expand_home(folder), error)) missing.push_back(folder);
  }
  if (auto put = state::put(context.store, "screenshotFolders", kept); !put) return std::unexpected(put.error());
  // Screenshots restart only after the new list is stored.
  screenshots::restart(context);
  return Json{{"missing", missing}};
}

Result<Json> handle_header_tips(Context& context, const Json&) {
  auto palette = settings::get(context.store, "quickPalette");
  auto theme = settings::get(context.store, "appTheme");
  auto enabled = settings::get(context.store, "headerTipsEnabled");
  auto last = state::get(context.store, "headerTipShown");
  auto rules = state::get(context.store, "captureRules", Json::array());
  // Any single failed read fails the whole answer, and no partial tips are returned.
  if (!palette || !theme || !enabled || !last || !rules) return fail("The header tips could not be read.");
  return Json{{"quickPalette", *palette == true},
              {"rules", rules->is_array() ? rules->size() : 0},
              {"themeChosen", theme->is_string() && !theme->get<std::string>().empty()},
              {"enabled", *enabled != false},
              {"dismissed", stored_list(context.store, "headerTipsDismissed")},
              {"lastShown", last->is_string() ? *last : Json(nullptr)}};
}

Result<Json> handle_show_header_tip(Context& context, const Json& params) {
  auto id = tip_id(params);
  if (!id) return std::unexpected(id.error());
  if (auto put = state::put(context.store, "headerTipShown", *id); !put) return std::unexpected(put.error());
  return nullptr;
}

Result<Json> handle_dismiss_header_tip(Context& context, const Json& params) {
  auto id = tip_id(params);
  if (!id) return std::unexpected(id.error());
  Json dismissed = stored_list(context.store, "headerTipsDismissed");
  // A tip that is already dismissed is not added twice, but the list is still written back.
  if (std::ranges::find(dismissed, Json(*id)) == dismissed.end()) dismissed.push_back(*id);
  if (auto put = state::put(context.store, "headerTipsDismissed", dismissed); !put) return std::unexpected(put.error());
  return nullptr;
}

Result<Json> handle_emoji_recents(Context& context, const Json&) { return stored_list(context.store, "emojiRecents"); }

Result<Json> handle_use_emoji(Context& context, const Json& params) {
  auto emoji = params::text(params, "char", 32);
  if (!emoji) return std::unexpected(emoji.error());
  if (emoji->empty()) return fail("The char is empty.");
  Json recents = stored_list(context.store, "emojiRecents");
  auto& list = recents.get_ref<Json::array_t&>();
  // Removing the earlier copy before inserting at the front makes a reused emoji move to the
  // front. With 40 stored and a new one added, the oldest is dropped by the resize.
  std::erase(list, Json(*emoji));
  list.insert(list.begin(), *emoji);
  if (list.size() > kMaxEmojiRecents) list.resize(kMaxEmojiRecents);
  if (auto put = state::put(context.store, "emojiRecents", recents); !put) return std::unexpected(put.error());
  return nullptr;
}

}  // namespace qm::host_side::drawer_state
