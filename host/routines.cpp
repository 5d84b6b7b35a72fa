// Routine offers. Offers wait in the state row "nudges" (oldest first, at most five) until `takeNudge`
// takes them. Rule offers come from counts kept in the state row "ruleCounts", one per chore, app and
// (for labels) label: each by-hand delete, pin or filing of a clip from an app adds one. A count starts
// again when its last step is more than a week old, so only a habit is offered, not five chores spread
// over months. The fifth step queues the offer; a chore, app and label that was offered once is never
// offered again (the user said yes or no already). Apps are told apart without case, as excluded apps are.
#include "routines.h"

#include <algorithm>
#include <set>

#include "clip_text.h"
#include "settings.h"
#include "state.h"
#include "tracking_links.h"

namespace qm::host_side::routines {

namespace {

constexpr std::string_view kTag = "[routines] ";
constexpr std::size_t kMaxOffers = 5;
constexpr std::int64_t kRuleSteps = 5;
constexpr std::int64_t kStepGapMs = 7LL * 24 * 60 * 60 * 1000;
// One count per app and chore the user ever did by hand; the stalest go past this many.
constexpr std::size_t kMaxCounts = 200;

// A boolean setting; anything but a boolean reads as `unset`.
Result<bool> switched_on(Store& store, std::string_view key, bool unset) {
  auto value = settings::get(store, key);
  if (!value) return std::unexpected(value.error());
  return value->is_boolean() ? value->get<bool>() : unset;
}

std::string_view chore_name(Chore chore) {
  switch (chore) {
    case Chore::skip: return "skip";
    case Chore::pin: return "pin";
    case Chore::label: return "label";
  }
  return "skip";
}

// The capture rule an offer drafts: from this app, do the chore on every copy.
Json drafted_rule(Chore chore, const std::string& app, const std::string& label) {
  const std::string names[] = {"Skip clips from ", "Pin clips from ", "Label clips from "};
  return {
      {"id", ""},
      {"name", names[static_cast<int>(chore)] + app},
      {"enabled", true},
      {"sourceContains", app},
      {"type", ""},
      {"textContains", ""},
      {"minLen", 0},
      {"maxLen", 0},
      {"pattern", ""},
      {"skip", chore == Chore::skip},
      {"stripTrackers", false},
      {"pin", chore == Chore::pin},
      {"burn", false},
      {"stopAfterMatch", false},
      {"compressImage", false},
      {"transform", ""},
      {"addToLabel", chore == Chore::label ? label : ""},
      {"extract", ""},
      {"expireMinutes", 0},
  };
}

Result<std::string> label_name(Store& store, std::int64_t label) {
  std::string name;
  auto read = store.each("SELECT name FROM labels WHERE n = ?", {label}, [&](const Row& row) { name = row.text(0); });
  if (!read) return std::unexpected(read.error());
  return name;
}

void forget_stalest(Json& counts) {
  while (counts.size() > kMaxCounts) {
    auto stalest = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it)
      if (it->value("lastMs", std::int64_t{0}) < stalest->value("lastMs", std::int64_t{0})) stalest = it;
    counts.erase(stalest);
  }
}

// Adds one step per app; true when an offer was queued.
Result<bool> count_steps(Store& store, const ByHand& done, const std::vector<std::string>& apps) {
  std::string label;
  if (done.chore == Chore::label) {
    auto name = label_name(store, done.label);
    if (!name) return std::unexpected(name.error());
    if (name->empty()) return false;
    label = std::move(*name);
  }
  auto counts = state::get(store, "ruleCounts", Json::object());
  if (!counts) return std::unexpected(counts.error());
  if (!counts->is_object()) *counts = Json::object();
  const std::int64_t now = now_ms();
  bool offered = false;
  for (const auto& app : apps) {
    const std::string key =
        std::string(chore_name(done.chore)) + "\n" + std::to_string(done.label) + "\n" + fold(app);
    Json& entry = (*counts)[key];
    if (!entry.is_object()) entry = Json::object();
    if (entry.value("offered", false)) continue;
    std::int64_t steps = entry.value("count", std::int64_t{0});
    if (now - entry.value("lastMs", now) > kStepGapMs) steps = 0;
    entry["count"] = ++steps;
    entry["lastMs"] = now;
    if (steps < kRuleSteps) continue;
    Json offer = {{"kind", "rule"}, {"action", chore_name(done.chore)}, {"app", app}, {"label", label},
                  {"count", steps}, {"rule", drafted_rule(done.chore, app, label)}};
    auto queued = queue_offer(store, std::move(offer));
    if (!queued) return std::unexpected(queued.error());
    // A full queue leaves the count standing: the next chore offers it again.
    if (!*queued) continue;
    entry = {{"offered", true}, {"lastMs", now}};
    offered = true;
  }
  forget_stalest(*counts);
  if (auto saved = state::put(store, "ruleCounts", *counts); !saved) return std::unexpected(saved.error());
  return offered;
}

}  // namespace

Result<bool> queue_offer(Store& store, Json offer) {
  auto queue = state::get(store, "nudges", Json::array());
  if (!queue) return std::unexpected(queue.error());
  if (!queue->is_array()) *queue = Json::array();
  if (queue->size() >= kMaxOffers) return false;
  queue->push_back(std::move(offer));
  if (auto saved = state::put(store, "nudges", *queue); !saved) return std::unexpected(saved.error());
  return true;
}

Result<std::optional<std::string>> cleaned_link(Store& store, std::string_view text) {
  auto on = switched_on(store, "cleanTrackingURLs", false);
  if (!on) return std::unexpected(on.error());
  if (!*on) return std::nullopt;
  return clean_tracking_url(text);
}

bool is_one_time_code(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return false;
  const std::string_view code = text.substr(begin, text.find_last_not_of(kSpace) + 1 - begin);
  return code.size() >= 4 && code.size() <= 8 && std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; });
}

Result<bool> arm_code(Store& store, std::string_view id, std::string_view text) {
  if (!is_one_time_code(text)) return false;
  auto on = switched_on(store, "routineOtpBurn", false);
  if (!on) return std::unexpected(on.error());
  if (!*on) return false;
  if (auto set = store.exec("UPDATE clips SET burn = 1 WHERE id = ?", {id}); !set) return std::unexpected(set.error());
  return store.changes() > 0;
}

Result<std::vector<std::string>> apps_before(Store& store, const ByHand& done, const std::vector<std::string>& ids) {
  std::string_view sql = "SELECT source FROM clips WHERE id = ? AND source != ''";
  if (done.chore == Chore::pin) sql = "SELECT source FROM clips WHERE id = ? AND source != '' AND pinned = 0";
  if (done.chore == Chore::label)
    sql = "SELECT c.source FROM clips c WHERE c.id = ? AND c.source != '' AND NOT EXISTS "
          "(SELECT 1 FROM clip_labels cl WHERE cl.clip = c.n AND cl.label = ?)";
  std::vector<std::string> apps;
  std::set<std::string_view> seen;
  for (const auto& id : ids) {
    if (!seen.insert(id).second) continue;
    auto add = [&](const Row& row) { apps.push_back(row.text(0)); };
    auto read = done.chore == Chore::label ? store.each(sql, {std::string_view(id), done.label}, add)
                                           : store.each(sql, {std::string_view(id)}, add);
    if (!read) return std::unexpected(read.error());
  }
  return apps;
}

void note_by_hand(Context& context, const ByHand& done, const std::vector<std::string>& apps) {
  if (apps.empty()) return;
  bool offered = false;
  auto counted = context.store.transaction([&]() -> Result<void> {
    auto on = switched_on(context.store, "routineRuleNudge", true);
    if (!on) return std::unexpected(on.error());
    if (!*on) return {};
    auto queued = count_steps(context.store, done, apps);
    if (!queued) return std::unexpected(queued.error());
    offered = *queued;
    return {};
  });
  if (!counted) {
    log_line(kTag, "a chore done by hand could not be counted: " + counted.error().text);
    return;
  }
  if (offered) context.writer.push("nudge");
}

}  // namespace qm::host_side::routines
