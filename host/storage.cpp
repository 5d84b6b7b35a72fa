// Storage and limits. Decisions (also in README.md):
// - The three limits (`limits`: retentionDays, maxItems, storageCapMB; 0 = none) count only the clips
//   they may remove: pinned clips neither count nor go, snippets live apart and are never touched.
// - Each limit removes the oldest unpinned clips by their last copy time, so together they remove one
//   run of the oldest: every unpinned clip copied at or before one time. `limitImpact` counts that run
//   with the new value, `setLimit` deletes it; both work it out the same way.
// - The cap counts each clip's bytes (its text, or its picture's PNG), not the index or the database
//   around them (the database file does not shrink on delete, so trimming by it would empty the history).
// - Trimming runs after `setLimit`, after every stored copy (text and picture), at start, and by a timer
//   at the moment the oldest unpinned clip outlives the retention. The timer wakes at least hourly while
//   a retention is set: the worker's clock stops while the machine sleeps, the wall clock does not.
// - The trimmed clips' picture and thumbnail files go at once, and `clipsChanged` is pushed once the trim
//   is done. A trim deletes at most kTrimBatch clips in one transaction (taking a clip out of the search
//   index takes a while, so a whole large trim held the worker for seconds): on the worker the rest goes
//   on between its requests, on the job runner after letting a waiting writer in. A copy waits for one
//   batch, never for a whole trim.
#include "storage.h"
#include "base/words.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>

#include "clip_text.h"
#include "clips.h"
#include "params.h"
#include "settings.h"

namespace qm::host_side::storage {

namespace {

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr std::int64_t kMegabyte = 1024 * 1024;
constexpr auto kLongestWait = std::chrono::hours(1);
constexpr std::string_view kTimerKey = "trim";
constexpr std::string_view kMoreKey = "trimMore";
constexpr std::int64_t kTrimBatch = 500;

struct Preset {
  std::int64_t value;
  const char* label;
};

struct LimitKey {
  std::string_view key;
  std::int64_t low, high;  // a custom value's range; 0 (none) is always allowed
  std::array<Preset, 6> presets;
  std::size_t preset_count;
};

constexpr LimitKey kLimitKeys[] = {
    {"retentionDays",
     1,
     3650,
     {{{1, en("1 day")}, {7, en("1 week")}, {30, en("1 month")}, {90, en("3 months")}, {365, en("1 year")}, {0, en("Forever")}}},
     6},
    {"maxItems",
     10,
     1'000'000,
     {{{500, "500"}, {1000, "1,000"}, {5000, "5,000"}, {10000, "10,000"}, {0, en("No limit")}, {}}},
     5},
    {"storageCapMB",
     10,
     1'048'576,
     {{{100, en("100 MB")}, {500, en("500 MB")}, {1024, en("1 GB")}, {5120, en("5 GB")}, {0, en("No limit")}, {}}},
     5},
};

struct Limits {
  std::int64_t retention_days = 0;
  std::int64_t max_items = 0;
  std::int64_t cap_mb = 0;

  std::int64_t& operator[](std::string_view key) {
    if (key == "retentionDays") return retention_days;
    if (key == "maxItems") return max_items;
    return cap_mb;
  }
};

std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return n < 0 ? "-" + digits : digits;
}

// Below 1,024 in bytes, then KB, MB or GB in steps of 1,024: one decimal below 10, whole above.
std::string size_text(std::int64_t bytes) {
  if (bytes < 1024) return grouped(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes) / 1024;
  const char* unit = "KB";
  for (const char* next : {"MB", "GB"}) {
    if (value < 1024) break;
    value /= 1024;
    unit = next;
  }
  if (value < 10) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f ", value);
    return text + std::string(unit);
  }
  return grouped(std::llround(value)) + " " + unit;
}

std::string label(std::string_view key, std::int64_t value) {
  const auto& limit = *std::ranges::find(kLimitKeys, key, &LimitKey::key);
  for (std::size_t i = 0; i < limit.preset_count; ++i)
    if (limit.presets[i].value == value) return limit.presets[i].label;
  if (key == "retentionDays") return grouped(value) + " days";
  if (key == "maxItems") return grouped(value);
  if (value % 1024 == 0) return grouped(value / 1024) + " GB";
  return grouped(value) + " MB";
}

// A stored value that is not a whole number of 0 or more counts as no limit.
Result<Limits> read_limits(Store& store) {
  auto stored = settings::get(store, "limits");
  if (!stored) return std::unexpected(stored.error());
  Limits limits;
  if (!stored->is_object()) return limits;
  for (const auto& limit : kLimitKeys) {
    auto found = stored->find(limit.key);
    if (found != stored->end() && found->is_number_integer() && found->get<std::int64_t>() > 0)
      limits[limit.key] = found->get<std::int64_t>();
  }
  return limits;
}

std::int64_t bytes_of(const std::filesystem::path& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

// The database with its journal files and the picture folder.
std::int64_t disk_bytes(const HostInfo& info) {
  const auto database = info.data_dir / kDatabaseFile;
  std::int64_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) total += bytes_of(database.string() + suffix);
  std::error_code error;
  for (std::filesystem::directory_iterator it(info.data_dir / "items", error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file(error)) total += bytes_of(it->path());
  return total;
}

// The newest copy time the limits remove: every unpinned clip copied at or before it goes. None: nothing.
Result<std::optional<std::int64_t>> trim_line(Store& store, const HostInfo& info, const Limits& limits) {
  std::optional<std::int64_t> line;
  auto raise = [&](std::int64_t at) { line = std::max(line.value_or(at), at); };
  if (limits.retention_days > 0) raise(now_ms() - limits.retention_days * kDayMs - 1);
  if (limits.max_items > 0) {
    auto read = store.each("SELECT copied_ms FROM clips WHERE pinned = 0 ORDER BY copied_ms DESC LIMIT 1 OFFSET ?",
                           {limits.max_items}, [&](const Row& row) { raise(row.integer(0)); });
    if (!read) return std::unexpected(read.error());
  }
  // The clips' bytes are part of what the files hold: while the files fit, the clips do, and the walk
  // through every clip is saved.
  const std::int64_t cap = limits.cap_mb * kMegabyte;
  if (limits.cap_mb > 0 && disk_bytes(info) > cap) {
    std::int64_t kept = 0;
    std::optional<std::int64_t> first_over;
    auto read = store.each("SELECT copied_ms, size FROM clips WHERE pinned = 0 ORDER BY copied_ms DESC", {},
                           [&](const Row& row) {
                             if (first_over) return;
                             kept += row.integer(1);
                             if (kept > cap) first_over = row.integer(0);
                           });
    if (!read) return std::unexpected(read.error());
    if (first_over) raise(*first_over);
  }
  return line;
}

Result<std::int64_t> count_before(Store& store, std::int64_t line) {
  std::int64_t n = 0;
  auto read = store.each("SELECT count(*) FROM clips WHERE pinned = 0 AND copied_ms <= ?", {line},
                         [&](const Row& row) { n = row.integer(0); });
  if (!read) return std::unexpected(read.error());
  return n;
}

struct Trimmed {
  std::int64_t removed = 0;
  bool more = false;  // the limits still remove more than this batch took
};

// Deletes the oldest batch of what the limits no longer allow and the files of those clips.
Result<Trimmed> trim(Store& store, const HostInfo& info, const std::function<Result<Limits>()>& limits_now) {
  Trimmed trimmed;
  std::vector<std::string> with_files;
  auto done = store.transaction([&]() -> Result<void> {
    trimmed = {};
    with_files.clear();
    auto limits = limits_now();
    if (!limits) return std::unexpected(limits.error());
    auto line = trim_line(store, info, *limits);
    if (!line) return std::unexpected(line.error());
    if (!*line) return {};
    std::vector<std::int64_t> batch;
    auto read = store.each("SELECT n, id, kind FROM clips WHERE pinned = 0 AND copied_ms <= ? ORDER BY copied_ms LIMIT ?",
                           {**line, kTrimBatch + 1}, [&](const Row& row) {
                             if (static_cast<std::int64_t>(batch.size()) == kTrimBatch) {
                               trimmed.more = true;
                               return;
                             }
                             batch.push_back(row.integer(0));
                             if (row.integer(2) != static_cast<std::int64_t>(ClipKind::text)) with_files.push_back(row.text(1));
                           });
    if (!read) return read;
    for (std::int64_t n : batch) {
      if (auto gone = store.exec("DELETE FROM clips WHERE n = ?", {n}); !gone) return gone;
      trimmed.removed += store.changes();
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  // File clips can carry a thumbnail the shell made under the same name.
  for (const auto& id : with_files) {
    std::error_code ignored;
    if (auto path = clips::item_path(info, id)) std::filesystem::remove(*path, ignored);
  }
  return trimmed;
}

Result<Trimmed> trim_by_settings(Store& store, const HostInfo& info) {
  return trim(store, info, [&] { return read_limits(store); });
}

// On the worker: while more is left, the next batch runs after the next request. `clipsChanged` goes
// once the trim is done. `removed` counts this trim's batches so far.
void go_on_trimming(Context& context, std::int64_t removed, bool more) {
  if (!more) {
    if (removed > 0) context.writer.push("clipsChanged");
    return;
  }
  context.memory.timers.after(std::chrono::milliseconds(0), std::string(kMoreKey), [removed](Context& later) {
    auto next = trim_by_settings(later.store, later.info);
    if (!next) {
      log_line(kTag, "the history could not be trimmed: " + next.error().text);
      if (removed > 0) later.writer.push("clipsChanged");
      return;
    }
    go_on_trimming(later, removed + next->removed, next->more);
  });
}

void trim_in_turns(Context& context) {
  auto trimmed = trim_by_settings(context.store, context.info);
  if (!trimmed) return log_line(kTag, "the history could not be trimmed: " + trimmed.error().text);
  go_on_trimming(context, trimmed->removed, trimmed->more);
}

void trim_and_wait(Context& context);

// Wakes when the oldest unpinned clip outlives the retention, or within the hour.
void schedule(Context& context) {
  auto limits = read_limits(context.store);
  if (limits && limits->retention_days == 0) return;
  auto wait = std::chrono::milliseconds(kLongestWait);
  if (limits) {
    (void)context.store.each("SELECT min(copied_ms) FROM clips WHERE pinned = 0", {}, [&](const Row& row) {
      if (row.is_null(0)) return;
      const std::int64_t left = row.integer(0) + limits->retention_days * kDayMs - now_ms() + 1;
      wait = std::clamp(std::chrono::milliseconds(left), std::chrono::milliseconds(0),
                        std::chrono::milliseconds(kLongestWait));
    });
  }
  context.memory.timers.after(wait, std::string(kTimerKey), trim_and_wait);
}

void trim_and_wait(Context& context) {
  trim_in_turns(context);
  schedule(context);
}

struct Change {
  std::string key;
  std::int64_t value;
};

Result<Change> limit_change(const Json& params) {
  auto key = params::text(params, "key", 32);
  if (!key) return std::unexpected(key.error());
  auto limit = std::ranges::find(kLimitKeys, *key, &LimitKey::key);
  if (limit == std::end(kLimitKeys)) return fail("There is no limit called " + *key + ".");
  auto value = params::whole(params, "value", 0, limit->high);
  if (!value) return std::unexpected(value.error());
  if (*value != 0 && *value < limit->low)
    return fail("The value must be 0 (no limit) or a whole number from " + grouped(limit->low) + " to " +
                grouped(limit->high) + ".");
  return Change{*key, *value};
}

}  // namespace

void start(Context& context) { trim_and_wait(context); }

void after_stored(Context& context) {
  trim_in_turns(context);
  // The oldest clip may have gone: the retention wakes for the next one.
  schedule(context);
}

void after_stored(JobContext& context) {
  std::int64_t removed = 0;
  for (bool more = true; more;) {
    auto trimmed = trim_by_settings(context.store, context.info);
    if (!trimmed) {
      log_line(kTag, "the history could not be trimmed: " + trimmed.error().text);
      break;
    }
    removed += trimmed->removed;
    more = trimmed->more;
    if (more) yield_to_writers();
  }
  if (removed > 0) context.writer.push("clipsChanged");
}

Result<Json> handle_storage(Context& context, const Json&) {
  std::int64_t clips = 0;
  std::int64_t clip_bytes = 0;
  Json buckets = Json::array();
  auto read = context.store.each(
      "SELECT CASE type WHEN 'long' THEN 'text' ELSE type END AS bucket, count(*), sum(size) FROM clips "
      "GROUP BY bucket ORDER BY 3 DESC, 1",
      {}, [&](const Row& row) {
        const auto bytes = row.integer(2);
        clips += row.integer(1);
        clip_bytes += bytes;
        buckets.push_back({{"type", row.text(0)}, {"count", row.integer(1)}, {"bytes", bytes}, {"size", size_text(bytes)}});
      });
  if (!read) return std::unexpected(read.error());
  auto limits = read_limits(context.store);
  if (!limits) return std::unexpected(limits.error());
  const std::int64_t disk = disk_bytes(context.info);
  const std::int64_t other = std::max<std::int64_t>(0, disk - clip_bytes);
  Json labels = Json::object();
  Json ranges = Json::object();
  for (const auto& limit : kLimitKeys) {
    labels[std::string(limit.key)] = label(limit.key, (*limits)[limit.key]);
    ranges[std::string(limit.key)] = {limit.low, limit.high};
  }
  return Json{{"diskBytes", disk}, {"disk", size_text(disk)}, {"clips", clips},      {"buckets", buckets},
              {"otherBytes", other}, {"other", size_text(other)}, {"labels", labels}, {"ranges", ranges}};
}

Result<Json> handle_limit_choices(Context&, const Json&) {
  Json answer = Json::object();
  for (const auto& limit : kLimitKeys) {
    Json presets = Json::array();
    for (std::size_t i = 0; i < limit.preset_count; ++i)
      presets.push_back({{"value", limit.presets[i].value}, {"label", limit.presets[i].label}});
    answer[std::string(limit.key)] = std::move(presets);
  }
  return answer;
}

Result<Json> handle_limit_impact(Context& context, const Json& params) {
  auto change = limit_change(params);
  if (!change) return std::unexpected(change.error());
  auto limits = read_limits(context.store);
  if (!limits) return std::unexpected(limits.error());
  (*limits)[change->key] = change->value;
  auto line = trim_line(context.store, context.info, *limits);
  if (!line) return std::unexpected(line.error());
  if (!*line) return 0;
  auto n = count_before(context.store, **line);
  if (!n) return std::unexpected(n.error());
  return *n;
}

Result<Json> handle_set_limit(Context& context, const Json& params) {
  auto change = limit_change(params);
  if (!change) return std::unexpected(change.error());
  // Written with the first batch of the trim in one transaction: the limits on record never allow what
  // the history holds once the trim has gone on to its end.
  auto trimmed = trim(context.store, context.info, [&]() -> Result<Limits> {
    auto limits = read_limits(context.store);
    if (!limits) return limits;
    (*limits)[change->key] = change->value;
    auto stored = settings::put(context.store, "limits",
                                {{"retentionDays", limits->retention_days},
                                 {"maxItems", limits->max_items},
                                 {"storageCapMB", limits->cap_mb}});
    if (!stored) return std::unexpected(stored.error());
    return limits;
  });
  if (!trimmed) return std::unexpected(trimmed.error());
  go_on_trimming(context, trimmed->removed, trimmed->more);
  schedule(context);
  return nullptr;
}

}  // namespace qm::host_side::storage
