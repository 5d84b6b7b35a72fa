// Stats and sittings.
//
// - Everything is counted from the clips as the history holds them: a clip counts once, on the day of
//   its last copy (a repeat moves the clip up, as it does in the history), and a deleted clip no longer
//   counts. No separate log of copies is kept.
// - Days, weeks and the heat map are in local time: a day runs from local midnight to the next one;
//   `week` is today and the six days before it, `weekBefore` the seven before those; the heat map's rows
//   are the local weekday (Sunday first) and its columns the local hour, over the last 90 × 24 hours.
// - `average` is the clips of the last 30 days divided by the days since the first of them (today
//   included), rounded to a whole number, so a history started three days ago is not spread over 30.
// - Sittings: the clips in copy order, a new sitting after a gap of more than 30 minutes; sittings of
//   one clip are left out. A sitting's id is its start time and first clip's id, so it stays the same
//   while the sitting grows and between `sessions` and `saveSession`; `app` is the source most of its
//   clips came from (the earliest of equal ones), "" when none had one. Clips are listed in copy order.
// - Saved sessions live in `state` under "savedSessions" as {id, name, clips: [clip ids]}; a clip
//   deleted later drops out of its saved session. A saved sitting is not listed again in `sessions`.
#include "stats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "clip_text.h"
#include "params.h"
#include "settings.h"
#include "state.h"

namespace qm::host_side::stats {

namespace {

constexpr int kDays = 30;
constexpr std::int64_t kHeatMs = 90LL * 24 * 60 * 60 * 1000;
constexpr std::int64_t kGapMs = 30LL * 60 * 1000;
constexpr std::size_t kTopRows = 10;
constexpr std::size_t kMaxSittings = 100;
constexpr std::size_t kMaxSaved = 200;
constexpr std::int64_t kPreviewChars = 200;
constexpr std::int64_t kMaxSessionIdChars = 100;
constexpr std::string_view kSavedKey = "savedSessions";

std::tm local_parts(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  return parts;
}

std::string day_text(const std::tm& parts) {
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

// The data folder's files, pictures and database included; links are not followed.
std::int64_t folder_bytes(const std::filesystem::path& folder) {
  std::int64_t total = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(
           folder, std::filesystem::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
      auto size = it->file_size(ignored);
      if (!ignored) total += static_cast<std::int64_t>(size);
    }
  }
  return total;
}

// [{name/label, count/uses}] from a two-column query (text, number).
Result<Json> ranked(Store& store, std::string_view sql, const char* name, const char* number) {
  Json rows = Json::array();
  auto read = store.each(sql, {static_cast<std::int64_t>(kTopRows)}, [&](const Row& row) {
    rows.push_back(Json{{name, row.text(0)}, {number, row.integer(1)}});
  });
  if (!read) return std::unexpected(read.error());
  return rows;
}

std::string first_line(std::string_view text, std::int64_t limit) {
  return std::string(first_chars(text.substr(0, text.find('\n')), limit));
}

Result<std::int64_t> retention_days(Store& store) {
  auto limits = settings::get(store, "limits");
  if (!limits) return std::unexpected(limits.error());
  if (!limits->is_object()) return 0;
  auto days = limits->find("retentionDays");
  if (days == limits->end() || !days->is_number_integer()) return 0;
  return std::max<std::int64_t>(0, days->get<std::int64_t>());
}

struct SittingClip {
  std::string id;
  std::int64_t ms;
  std::string preview;
  std::string source;
};

struct Sitting {
  std::string id;
  std::vector<SittingClip> clips;  // in copy order
};

std::string sitting_id(const SittingClip& first) { return std::to_string(first.ms) + "-" + first.id; }

// The sittings newest first, at most `limit` of them, leaving out those `skip` names.
Result<std::vector<Sitting>> sittings(Store& store, std::size_t limit, const std::set<std::string>& skip) {
  std::vector<Sitting> found;
  std::vector<SittingClip> run;  // newest first while gathered
  auto close_run = [&] {
    if (run.size() >= 2) {
      Sitting sitting;
      sitting.clips.assign(run.rbegin(), run.rend());
      sitting.id = sitting_id(sitting.clips.front());
      if (!skip.contains(sitting.id)) found.push_back(std::move(sitting));
    }
    run.clear();
  };
  bool full = false;
  auto read = store.each("SELECT id, copied_ms, preview, source FROM clips ORDER BY copied_ms DESC", {},
                         [&](const Row& row) {
                           if (full) return;
                           SittingClip clip{row.text(0), row.integer(1), first_line(row.text(2), kPreviewChars),
                                            row.text(3)};
                           if (!run.empty() && run.back().ms - clip.ms > kGapMs) {
                             close_run();
                             full = found.size() >= limit;
                             if (full) return;
                           }
                           run.push_back(std::move(clip));
                         });
  if (!read) return std::unexpected(read.error());
  if (!full) close_run();
  if (found.size() > limit) found.resize(limit);
  return found;
}

Json clip_json(const SittingClip& clip) {
  return Json{{"id", clip.id}, {"ts", iso_time(clip.ms)}, {"preview", clip.preview}};
}

std::string main_app(const std::vector<SittingClip>& clips) {
  std::map<std::string, std::size_t> counts;
  for (const auto& clip : clips)
    if (!clip.source.empty()) ++counts[clip.source];
  std::string best;
  std::size_t most = 0;
  for (const auto& clip : clips) {
    if (clip.source.empty()) continue;
    if (std::size_t n = counts[clip.source]; n > most) {
      most = n;
      best = clip.source;
    }
  }
  return best;
}

// "Dec 3, 09:05 to 10:40" in local time.
std::string sitting_name(const Sitting& sitting) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm start = local_parts(sitting.clips.front().ms);
  const std::tm end = local_parts(sitting.clips.back().ms);
  char text[48];
  std::snprintf(text, sizeof text, "%s %d, %02d:%02d to %02d:%02d", kMonths[static_cast<std::size_t>(start.tm_mon)],
                start.tm_mday, start.tm_hour, start.tm_min, end.tm_hour, end.tm_min);
  return text;
}

Result<Json> saved_list(Store& store) {
  auto saved = state::get(store, kSavedKey, Json::array());
  if (!saved) return saved;
  if (!saved->is_array()) return Json::array();
  return saved;
}

Result<std::set<std::string>> saved_ids(Store& store) {
  auto saved = saved_list(store);
  if (!saved) return std::unexpected(saved.error());
  std::set<std::string> ids;
  for (const auto& entry : *saved)
    if (entry.is_object() && entry.value("id", Json()).is_string()) ids.insert(entry["id"].get<std::string>());
  return ids;
}

}  // namespace

Result<Json> handle_stats(Context& context, const Json&) {
  Store& store = context.store;
  std::int64_t total = 0;
  auto counted = store.each("SELECT count(*) FROM clips", {}, [&](const Row& row) { total = row.integer(0); });
  if (!counted) return std::unexpected(counted.error());
  auto retention = retention_days(store);
  if (!retention) return std::unexpected(retention.error());

  // starts[i] is the local midnight that opens day i of the 30 (oldest first); starts[30] is tomorrow's.
  std::array<std::int64_t, kDays + 1> starts{};
  for (int i = 0; i <= kDays; ++i) starts[static_cast<std::size_t>(i)] = local_midnight_ms(kDays - 1 - i);
  std::array<std::int64_t, kDays> per_day{};
  std::array<std::array<std::int64_t, 24>, 7> heat{};
  const std::int64_t now = now_ms();
  const std::int64_t heat_from = now - kHeatMs;
  const std::int64_t from = std::min(heat_from, starts[0]);
  auto read = store.each("SELECT copied_ms FROM clips WHERE copied_ms >= ?", {from}, [&](const Row& row) {
    const std::int64_t ms = row.integer(0);
    if (ms >= starts[0] && ms < starts[kDays]) {
      auto day = std::upper_bound(starts.begin(), starts.end(), ms) - starts.begin() - 1;
      ++per_day[static_cast<std::size_t>(day)];
    }
    if (ms >= heat_from && ms <= now) {
      const std::tm parts = local_parts(ms);
      ++heat[static_cast<std::size_t>(parts.tm_wday)][static_cast<std::size_t>(parts.tm_hour)];
    }
  });
  if (!read) return std::unexpected(read.error());

  Json days = Json::array();
  std::int64_t month = 0, week = 0, week_before = 0;
  int first_day = -1;
  for (int i = 0; i < kDays; ++i) {
    const std::int64_t n = per_day[static_cast<std::size_t>(i)];
    days.push_back(Json{{"day", day_text(local_parts(starts[static_cast<std::size_t>(i)]))}, {"count", n}});
    month += n;
    if (n > 0 && first_day < 0) first_day = i;
    if (i >= kDays - 7) week += n;
    else if (i >= kDays - 14) week_before += n;
  }
  const std::int64_t average =
      first_day < 0 ? 0 : std::llround(static_cast<double>(month) / static_cast<double>(kDays - first_day));
  Json heatmap = Json::array();
  for (const auto& row : heat) heatmap.push_back(Json(std::vector<std::int64_t>(row.begin(), row.end())));

  auto sources = ranked(store,
                        "SELECT min(source), count(*) AS n FROM clips WHERE source != '' "
                        "GROUP BY source COLLATE NOCASE ORDER BY n DESC, max(copied_ms) DESC LIMIT ?",
                        "name", "count");
  if (!sources) return sources;
  Json types = Json::array();
  auto typed = store.each("SELECT type, count(*) AS n FROM clips GROUP BY type ORDER BY n DESC, type", {},
                          [&](const Row& row) { types.push_back(Json{{"name", row.text(0)}, {"count", row.integer(1)}}); });
  if (!typed) return std::unexpected(typed.error());
  auto reused = ranked(store,
                       "SELECT preview, use_count FROM clips WHERE use_count > 0 "
                       "ORDER BY use_count DESC, used_ms DESC LIMIT ?",
                       "label", "uses");
  if (!reused) return reused;
  for (auto& row : *reused) row["label"] = first_line(row["label"].get<std::string>(), kPreviewChars);
  auto snippets = ranked(store,
                         "SELECT name, use_count FROM snippets WHERE use_count > 0 "
                         "ORDER BY use_count DESC, used_ms DESC LIMIT ?",
                         "label", "uses");
  if (!snippets) return snippets;

  return Json{{"total", total},
              {"retentionDays", *retention},
              {"today", per_day[kDays - 1]},
              {"average", average},
              {"week", week},
              {"weekBefore", week_before},
              {"diskBytes", folder_bytes(context.info.data_dir)},
              {"perDay", std::move(days)},
              {"heatmap", std::move(heatmap)},
              {"sources", std::move(*sources)},
              {"types", std::move(types)},
              {"reused", std::move(*reused)},
              {"snippets", std::move(*snippets)}};
}

Result<Json> handle_sessions(Context& context, const Json&) {
  auto skip = saved_ids(context.store);
  if (!skip) return std::unexpected(skip.error());
  auto found = sittings(context.store, kMaxSittings, *skip);
  if (!found) return std::unexpected(found.error());
  Json answer = Json::array();
  for (const auto& sitting : *found) {
    Json clips = Json::array();
    for (const auto& clip : sitting.clips) clips.push_back(clip_json(clip));
    answer.push_back(Json{{"id", sitting.id},
                          {"start", iso_time(sitting.clips.front().ms)},
                          {"end", iso_time(sitting.clips.back().ms)},
                          {"app", main_app(sitting.clips)},
                          {"clips", std::move(clips)}});
  }
  return answer;
}

Result<Json> handle_saved_sessions(Context& context, const Json&) {
  auto saved = saved_list(context.store);
  if (!saved) return saved;
  Json answer = Json::array();
  for (const auto& entry : *saved) {
    if (!entry.is_object()) continue;
    Json clips = Json::array();
    for (const auto& id : entry.value("clips", Json::array())) {
      if (!id.is_string()) continue;
      auto read = context.store.each("SELECT id, copied_ms, preview FROM clips WHERE id = ?", {id.get<std::string>()},
                                     [&](const Row& row) {
                                       clips.push_back(clip_json(
                                           {row.text(0), row.integer(1), first_line(row.text(2), kPreviewChars), {}}));
                                     });
      if (!read) return std::unexpected(read.error());
    }
    answer.push_back(Json{{"id", entry.value("id", "")}, {"name", entry.value("name", "")}, {"clips", std::move(clips)}});
  }
  return answer;
}

Result<Json> handle_save_session(Context& context, const Json& params) {
  auto id = params::text(params, "id", kMaxSessionIdChars);
  if (!id) return std::unexpected(id.error());
  auto saved = saved_list(context.store);
  if (!saved) return saved;
  auto& list = saved->get_ref<Json::array_t&>();
  if (std::ranges::any_of(list, [&](const Json& entry) { return entry.is_object() && entry.value("id", "") == *id; }))
    return nullptr;
  auto all = sittings(context.store, SIZE_MAX, {});
  if (!all) return std::unexpected(all.error());
  auto sitting = std::ranges::find(*all, *id, &Sitting::id);
  if (sitting == all->end()) return fail("That sitting is no longer in the history.");
  Json ids = Json::array();
  for (const auto& clip : sitting->clips) ids.push_back(clip.id);
  list.insert(list.begin(), Json{{"id", *id}, {"name", sitting_name(*sitting)}, {"clips", std::move(ids)}});
  if (list.size() > kMaxSaved) return fail("At most 200 sessions can be saved. Remove one first.");
  if (auto stored = state::put(context.store, kSavedKey, *saved); !stored) return std::unexpected(stored.error());
  return nullptr;
}

Result<Json> handle_remove_session(Context& context, const Json& params) {
  auto id = params::text(params, "id", kMaxSessionIdChars);
  if (!id) return std::unexpected(id.error());
  auto saved = saved_list(context.store);
  if (!saved) return saved;
  auto& list = saved->get_ref<Json::array_t&>();
  const auto removed = std::erase_if(list, [&](const Json& entry) { return entry.is_object() && entry.value("id", "") == *id; });
  if (removed == 0) return nullptr;
  if (auto stored = state::put(context.store, kSavedKey, *saved); !stored) return std::unexpected(stored.error());
  return nullptr;
}

}  // namespace qm::host_side::stats
