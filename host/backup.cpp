// Backups and exports, on the job runner's own connection.
//
// - Save: VACUUM INTO gives a consistent snapshot in a work folder inside the data folder; the pictures its
//   clips name are hard-linked beside it (a clip deleted meanwhile cannot take its file from under the
//   archive). The archive is written to a temp name in the backup folder, synced and only then linked to
//   its name, so no failure leaves a partial backup.
// - Open: the file is unpacked into <data>/restore/<n>/ and checked there (integrity_check, manifest,
//   version; then brought to this build's schema on its own connection) before any count is answered.
//   Only the last open is kept, for 10 minutes; a new open wipes the older one's folder.
// - Restore: pictures land first (synced, then renamed into items/), then one transaction replaces the
//   history's tables from the checked copy. A kill before the commit leaves the old store (with some
//   pictures nobody names yet, removed at the next start), after it the restored one. Pictures no clip
//   names are removed after.
// - Passphrases live only in the job's memory, are wiped after use and never logged.
#include "backup.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <span>

#include "base/fd.h"
#include "backup_archive.h"
#include "clip_text.h"
#include "clips.h"
#include "jobs.h"
#include "params.h"
#include "vault.h"

namespace qm::host_side::backup {

namespace {

constexpr std::string_view kBackupTag = "[backup] ";
constexpr auto kKeptOpen = std::chrono::minutes(10);
// A file in items/ no clip names is a killed restore's leftover once it is this old; a younger one may
// be a copy another host on the same folder is storing, and goes at a later start.
constexpr auto kLeftoverAge = std::chrono::minutes(10);
// Checking an opened database (integrity, upgrade, counts) ends by then, whatever the file holds, well
// inside the shell's 5-minute wait; a real history of the largest size checks in far less.
constexpr auto kCheckTime = std::chrono::minutes(2);
constexpr std::int64_t kMaxPassphraseChars = 1024;
// The history's tables, in the order they are filled (parents first); emptied in reverse.
constexpr std::string_view kTables[] = {"clips", "labels", "clip_labels", "stack_items", "slots", "snippets"};
// The search index's own tables: copied as they are, so a restore never indexes the history again.
constexpr std::string_view kSearchTables[] = {"clip_search_data", "clip_search_idx", "clip_search_docsize",
                                               "clip_search_config"};
// Settings that belong to the labels restored with them.
constexpr std::string_view kLabelSettings = "('collectionIcons', 'labelHotkeys', 'chipOrder', 'hiddenTabs')";

struct Opened {
  std::uint64_t generation = 0;
  std::filesystem::path staging;
  std::int64_t clips = 0;
  TimerClock::time_point at;
};

// The last opened backup; shared by the worker (its timer) and the job runner.
std::mutex opened_mutex;
std::optional<Opened> opened;      // guarded by opened_mutex
std::uint64_t last_generation = 0;  // guarded by opened_mutex

std::optional<Opened> take_opened(std::optional<std::uint64_t> generation = {}) {
  std::lock_guard lock(opened_mutex);
  if (!opened || (generation && opened->generation != *generation)) return std::nullopt;
  return std::exchange(opened, std::nullopt);
}

// Its folder goes on the job runner: it may hold many pictures, and jobs never overlap.
void forget(Jobs& jobs, std::optional<Opened> gone) {
  if (!gone) return;
  jobs.post([staging = gone->staging](JobContext&) {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
  });
}

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// ~/Quillmoor Backups, or the data folder's backups/ without a home.
Result<std::filesystem::path> backup_folder(const HostInfo& info) {
  const auto home = env("HOME");
  const std::filesystem::path folder = home && home->starts_with('/') ? std::filesystem::path(*home) / "Quillmoor Backups"
                                                                      : info.data_dir / "backups";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("The folder " + folder.string() + " could not be made: " + error.message() + ".");
  return folder;
}

std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
  return stamp;
}

// Jobs run one at a time, so a work folder already there is one a kill left behind.
void remove_work_folders(const HostInfo& info) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(info.data_dir, error))
    if (entry.path().filename().string().starts_with("backup-work-")) std::filesystem::remove_all(entry.path(), error);
}

Result<std::filesystem::path> make_work_folder(const HostInfo& info) {
  remove_work_folders(info);
  std::string pattern = (info.data_dir / "backup-work-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail("A work folder for the backup could not be made.");
  return std::filesystem::path(pattern);
}

// A read of a file outside the store's connections (a snapshot or an opened backup).
using Database = Owned<sqlite3, sqlite3_close_v2>;

Database open_file(const std::filesystem::path& file, int flags) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  Database db(raw);
  if (db) sqlite3_busy_timeout(raw, 5000);
  return db;
}

// The rows' first columns as texts; nothing when the query fails.
std::optional<std::vector<std::string>> column(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return std::nullopt;
  Owned<sqlite3_stmt, sqlite3_finalize> statement(raw);
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(raw, 0);
    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return out;
}

constexpr const char* kPictureIds = "SELECT id FROM clips WHERE kind = 2";
static_assert(static_cast<int>(ClipKind::picture) == 2);

Result<std::int64_t> clip_count(Store& store) {
  std::int64_t count = 0;
  auto read = store.each("SELECT count(*) FROM clips", {}, [&](const Row& row) { count = row.integer(0); });
  if (!read) return std::unexpected(read.error());
  return count;
}

Result<Json> save(JobContext& job, std::string passphrase) {
  struct Wipe {
    std::string& text;
    ~Wipe() { wipe(text); }
  } wipe_passphrase{passphrase};
  auto folder = backup_folder(job.info);
  if (!folder) return std::unexpected(folder.error());
  auto work = make_work_folder(job.info);
  if (!work) return std::unexpected(work.error());
  Leftover work_guard(*work);
  const auto snapshot = *work / kDatabaseName;
  if (auto copied = job.store.exec("VACUUM INTO ?", {std::string_view(snapshot.native())}); !copied)
    return std::unexpected(copied.error());
  // Vault items travel sealed; the wrapped key never leaves this computer.
  if (auto stripped = vault::strip_snapshot(snapshot); !stripped) return std::unexpected(stripped.error());

  Database db = open_file(snapshot, SQLITE_OPEN_READONLY);
  auto ids = db ? column(db.get(), kPictureIds) : std::nullopt;
  auto count = db ? column(db.get(), "SELECT count(*) FROM clips") : std::nullopt;
  db.reset();
  if (!ids || !count || count->empty()) return fail("The backup's copy of the history could not be read.");
  std::vector<Entry> entries{{std::string(kDatabaseName), snapshot, true}};
  std::filesystem::create_directory(*work / "items");
  for (const auto& id : *ids) {
    const auto source = clips::item_path(job.info, id);
    if (!source) continue;
    const auto held = *work / "items" / (id + ".png");
    // A picture whose file is already gone (the clip was deleted just now) is left out.
    if (::link(source->c_str(), held.c_str()) != 0) continue;
    entries.push_back({std::string(kItemsFolder) + id + ".png", held, false});
  }
  Json manifest{{"format", kFormat},
                {"version", kFormatVersion},
                {"app", job.info.app_version},
                {"schema", latest_schema_version()},
                {"created", iso_time(now_ms())},
                {"clips", std::stoll(count->front())},
                {"pictures", entries.size() - 1},
                {"sealed", false}};

  auto part = new_part(*folder);
  if (!part) return std::unexpected(part.error());
  Leftover part_guard(*part);
  const bool sealed = !passphrase.empty();
  if (sealed) {
    const auto inner = *work / "inner.zip";
    const auto payload = *work / "payload";
    UniqueFd(::open(payload.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (auto written = write_archive(inner, dump_json(manifest), entries); !written) return std::unexpected(written.error());
    if (auto written = write_sealed(*part, inner, payload, passphrase, manifest); !written)
      return std::unexpected(written.error());
  } else if (auto written = write_archive(*part, dump_json(manifest), entries); !written) {
    return std::unexpected(written.error());
  }
  auto path = publish(*part, "Quillmoor backup " + local_stamp(), sealed ? ".quillmoorbackup" : ".zip");
  if (!path) return std::unexpected(path.error());
  part_guard.keep();
  return Json{{"path", path->string()}};
}

// True when the file holds exactly the objects this build's schema of `version` has. Reading a view can
// run endless SQL (a recursive one never ends) and a trigger can write anywhere, so only the tables and
// indexes of our own schema, each of its kind, and our own triggers word for word are taken.
std::optional<bool> has_our_schema(sqlite3* db, int version) {
  auto expected = schema_objects(version);
  if (!expected) return std::nullopt;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_master", -1, &raw, nullptr) != SQLITE_OK)
    return std::nullopt;
  Owned<sqlite3_stmt, sqlite3_finalize> statement(raw);
  std::vector<SchemaObject> found;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const Row row(raw);
    found.push_back({row.text(0), row.text(1), row.text(2), row.text(3)});
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  // The SQL of tables and indexes is compared only for what makes one kind or another: SQLite versions
  // write the search index's own tables differently, and the columns are checked when the rows are copied.
  auto shape = [](std::vector<SchemaObject> objects) {
    for (auto& object : objects) {
      if (object.type == "trigger") continue;
      object.sql = object.sql.starts_with("CREATE VIRTUAL TABLE") ? "virtual" : "";
    }
    std::ranges::sort(objects);
    return objects;
  };
  return shape(std::move(*expected)) == shape(std::move(found));
}

// A clip whose id is not one we make could name a file outside items/ (an absolute id, "..").
bool has_our_clip_ids(Store& store) {
  bool all_ours = true;
  auto read = store.each("SELECT id FROM clips", {}, [&](const Row& row) { all_ours = all_ours && is_clip_id(row.text(0)); });
  return read && all_ours;
}

// Checks the unpacked database and brings it to this build's schema; answers its clip count. Nothing
// it runs on the file may outlast `deadline`.
std::expected<std::int64_t, Problem> check_database(const std::filesystem::path& file, const Deadline& deadline) {
  {
    Database db = open_file(file, SQLITE_OPEN_READWRITE);
    if (!db) return std::unexpected(Problem::damaged);
    stop_at(db.get(), &deadline);
    auto version = column(db.get(), "PRAGMA user_version");
    if (!version || version->empty()) return std::unexpected(Problem::damaged);
    const long long stamped = std::stoll(version->front());
    if (stamped > latest_schema_version()) return std::unexpected(Problem::unsupportedVersion);
    auto ours = stamped < 0 ? std::optional<bool>(false) : has_our_schema(db.get(), static_cast<int>(stamped));
    if (!ours) return std::unexpected(Problem::damaged);
    if (!*ours) {
      log_line(kBackupTag, "refused a backup whose database holds objects of its own");
      return std::unexpected(Problem::cannotRestore);
    }
    auto integrity = column(db.get(), "PRAGMA integrity_check");
    if (!integrity || integrity->size() != 1 || integrity->front() != "ok") return std::unexpected(Problem::damaged);
  }
  auto store = Store::open(file, deadline);
  if (!store) return std::unexpected(Problem::cannotRestore);
  auto count = clip_count(*store);
  if (!count) return std::unexpected(Problem::cannotRestore);
  if (!has_our_clip_ids(*store)) {
    log_line(kBackupTag, "refused a backup with clip ids that are not ours");
    return std::unexpected(Problem::cannotRestore);
  }
  return *count;
}

Result<Json> open(JobContext& job, std::uint64_t generation, std::string data, std::string passphrase) {
  struct Wipe {
    std::string& text;
    ~Wipe() { wipe(text); }
  } wipe_passphrase{passphrase};
  const auto root = job.info.data_dir / "restore";
  const auto staging = root / std::to_string(generation);
  std::error_code error;
  std::filesystem::remove_all(root, error);  // an older open's, or one a kill left behind
  std::filesystem::create_directories(staging, error);
  if (error) return fail("The backup could not be unpacked: " + error.message() + ".");
  Leftover staging_guard(staging);
  auto problem = [](Problem p) { return Json{{"problem", problem_code(p)}}; };
  auto bytes = from_base64(data);
  data = std::string();
  if (!bytes) return problem(Problem::notABackup);
  auto unpacked = unpack(*bytes, passphrase, staging);
  bytes.reset();
  if (!unpacked) return problem(unpacked.error());
  const Deadline checked_by = std::chrono::steady_clock::now() + kCheckTime;
  auto clips = check_database(unpacked->database, checked_by);
  if (!clips) return problem(clips.error());
  auto current = clip_count(job.store);
  if (!current) return std::unexpected(current.error());
  {
    std::lock_guard lock(opened_mutex);
    if (generation != last_generation) return fail("A newer backup was opened meanwhile.");
    opened = Opened{generation, staging, *clips, TimerClock::now()};
  }
  staging_guard.keep();
  return Json{{"clips", *clips}, {"current", *current}};
}

// The columns a table stores (generated ones are left to SQLite), joined for a column list.
Result<std::string> column_list(Store& store, std::string_view table) {
  std::string list;
  auto read = store.each_once("PRAGMA main.table_info(" + std::string(table) + ")", {}, [&](const Row& row) {
    list += (list.empty() ? "\"" : ", \"") + row.text(1) + "\"";
  });
  if (!read) return std::unexpected(read.error());
  if (list.empty()) return fail("The table " + std::string(table) + " is missing.");
  return list;
}

Result<void> switch_history(Store& store, const std::filesystem::path& database) {
  const std::string file = database.string();
  const SqlValue path[] = {std::string_view(file)};
  auto none = [](const Row&) {};
  // Every child table is replaced too, so the keys hold; without the checks (and the index triggers) an
  // empty-all DELETE drops whole pages instead of visiting each row. Only settable outside a transaction.
  if (auto unchecked = store.each_once("PRAGMA foreign_keys = OFF", {}, none); !unchecked) return unchecked;
  struct CheckAgain {
    Store& store;
    ~CheckAgain() { (void)store.each_once("PRAGMA foreign_keys = ON", {}, [](const Row&) {}); }
  } check_again{store};
  if (auto attached = store.each_once("ATTACH DATABASE ? AS restored", path, none); !attached) return attached;
  auto switched = store.transaction([&]() -> Result<void> {
    // The index's triggers would index every row again; they are made again from their own SQL below.
    std::vector<std::pair<std::string, std::string>> triggers;
    auto read = store.each_once(
        "SELECT name, sql FROM main.sqlite_master WHERE type = 'trigger' AND name LIKE 'clips\\_search\\_%' ESCAPE '\\'",
        {}, [&](const Row& row) { triggers.emplace_back(row.text(0), row.text(1)); });
    if (!read) return read;
    for (const auto& [name, sql] : triggers)
      if (auto dropped = store.each_once("DROP TRIGGER main.\"" + name + "\"", {}, none); !dropped) return dropped;
    for (auto table = std::rbegin(kTables); table != std::rend(kTables); ++table)
      if (auto emptied = store.each_once("DELETE FROM main." + std::string(*table), {}, none); !emptied) return emptied;
    for (auto table : kSearchTables)
      if (auto emptied = store.each_once("DELETE FROM main." + std::string(table), {}, none); !emptied) return emptied;
    for (auto list : {std::span<const std::string_view>(kTables), std::span<const std::string_view>(kSearchTables)}) {
      for (auto table : list) {
        auto columns = column_list(store, table);
        if (!columns) return std::unexpected(columns.error());
        const std::string sql = "INSERT INTO main." + std::string(table) + " (" + *columns + ") SELECT " + *columns +
                                " FROM restored." + std::string(table);
        if (auto filled = store.each_once(sql, {}, none); !filled) return filled;
      }
    }
    for (const auto& [name, sql] : triggers)
      if (auto made = store.each_once(sql, {}, none); !made) return made;
    // Vault items come back sealed beside the ones here; the key stays this computer's.
    auto vault_columns = column_list(store, "vault_items");
    if (!vault_columns) return std::unexpected(vault_columns.error());
    if (auto merged = store.each_once("INSERT OR IGNORE INTO main.vault_items (" + *vault_columns + ") SELECT " +
                                          *vault_columns + " FROM restored.vault_items",
                                      {}, none);
        !merged)
      return merged;
    const std::string keys(kLabelSettings);
    if (auto cleared = store.each_once("DELETE FROM main.settings WHERE key IN " + keys, {}, none); !cleared)
      return cleared;
    return store.each_once("INSERT INTO main.settings (key, value) SELECT key, value FROM restored.settings WHERE key IN " + keys,
                           {}, none);
  });
  (void)store.each_once("DETACH DATABASE restored", {}, none);
  return switched;
}

// Files in items/ no clip names: after a restore, the old history's; at start, the pictures a restore
// killed before its switch committed had already moved there. Any clip's id names its file (a file clip
// may carry a thumbnail the shell made); other names are left alone. The folder is listed before the ids
// are read, so a thumbnail the shell writes meanwhile belongs to a clip the read sees. `written_before`
// spares newer files: a picture is written before its clip commits, and another host on the same folder
// may be between the two.
void remove_unnamed_items(JobContext& job,
                          std::filesystem::file_time_type written_before = std::filesystem::file_time_type::max()) {
  const auto items = job.info.data_dir / "items";
  std::vector<std::filesystem::path> listed;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(items, error)) {
    if (entry.path().extension() != ".png" || !is_clip_id(entry.path().stem().string())) continue;
    std::error_code unreadable;
    const auto written = entry.last_write_time(unreadable);
    if (!unreadable && written < written_before) listed.push_back(entry.path());
  }
  if (listed.empty()) return;
  std::set<std::string> named;
  auto read = job.store.each("SELECT id FROM clips", {}, [&](const Row& row) { named.insert(row.text(0)); });
  if (!read) return;
  for (const auto& path : listed)
    if (!named.contains(path.stem().string())) std::filesystem::remove(path, error);
}

Result<Json> restore(JobContext& job) {
  auto taken = take_opened();
  if (!taken) return fail("No backup is open. Open it again, then restore.");
  Leftover staging_guard(taken->staging);
  if (TimerClock::now() - taken->at > kKeptOpen) return fail("No backup is open. Open it again, then restore.");
  const auto database = taken->staging / kDatabaseName;
  Database db = open_file(database, SQLITE_OPEN_READONLY);
  auto ids = db ? column(db.get(), kPictureIds) : std::nullopt;
  db.reset();
  if (!ids) return fail("The opened backup could not be read.");
  // Pictures first, synced before they are named: the restored rows must never point at a missing file.
  const auto items = job.info.data_dir / "items";
  std::error_code error;
  std::filesystem::create_directories(items, error);
  {
    UniqueFd staged(::open(taken->staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!staged || ::syncfs(staged.get()) != 0) return fail("The opened backup could not be written to disk.");
  }
  // Opening refused any other id; a path is still made only from a checked one.
  if (!std::ranges::all_of(*ids, is_clip_id)) return fail("The opened backup could not be read.");
  bool pictures = false;
  for (const auto& id : *ids) {
    const auto from = taken->staging / "items" / (id + ".png");
    if (::rename(from.c_str(), clips::item_path(job.info, id)->c_str()) == 0) pictures = true;
  }
  if (auto synced = sync_path(items, true); !synced) return std::unexpected(synced.error());
  const auto switch_start = std::chrono::steady_clock::now();
  if (auto switched = switch_history(job.store, database); !switched) return std::unexpected(switched.error());
  const auto switch_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - switch_start);
  remove_unnamed_items(job);
  auto count = clip_count(job.store);
  if (!count) return std::unexpected(count.error());
  for (auto event : {"clipsChanged", "stackChanged", "slotsChanged", "keywordsChanged", "hotkeysChanged"})
    job.writer.push(event);
  if (pictures) job.writer.push("picturesAdded");
  // The switch holds the write lock: `copied` waits that long.
  log_line(kBackupTag, "restored a backup of " + std::to_string(*count) + " clip(s); the switch took " +
                           std::to_string(switch_ms.count()) + " ms");
  return Json{{"clips", *count}};
}

// Every clip, newest first, written as it is read: the export never holds the whole history in memory.
Result<Json> export_history(JobContext& job, bool csv) {
  auto folder = backup_folder(job.info);
  if (!folder) return std::unexpected(folder.error());
  auto part = new_part(*folder);
  if (!part) return std::unexpected(part.error());
  Leftover part_guard(*part);
  UniqueFd fd(::open(part->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  std::string buffer = csv ? "time,type,app,size,uses,preview\r\n"
                           : R"({"format":"quillmoor-history","version":1,"clips":[)";
  bool written = static_cast<bool>(fd);
  auto flush = [&](bool always) {
    if (written && (always || buffer.size() > (1 << 20))) {
      for (std::string_view rest = buffer; written && !rest.empty();) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        written = n > 0;
        if (written) rest.remove_prefix(static_cast<std::size_t>(n));
      }
      buffer.clear();
    }
  };
  auto field = [](const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
  };
  std::int64_t clips = 0;
  auto read = job.store.each(
      "SELECT copied_ms, type, source, size, use_count, preview FROM clips ORDER BY copied_ms DESC", {},
      [&](const Row& row) {
        const std::string time = iso_time(row.integer(0));
        if (csv) {
          buffer += time + "," + field(row.text(1)) + "," + field(row.text(2)) + "," + std::to_string(row.integer(3)) +
                    "," + std::to_string(row.integer(4)) + "," + field(row.text(5)) + "\r\n";
        } else {
          buffer += (clips > 0 ? "," : "") + dump_json(Json{{"time", time},
                                                            {"type", row.text(1)},
                                                            {"app", row.text(2)},
                                                            {"size", row.integer(3)},
                                                            {"uses", row.integer(4)},
                                                            {"preview", row.text(5)}});
        }
        ++clips;
        flush(false);
      });
  if (!read) return std::unexpected(read.error());
  if (!csv) buffer += "]}\n";
  flush(true);
  if (!written) return fail("The export could not be written to " + folder->string() + ".");
  fd.reset();
  auto path = publish(*part, "Quillmoor history " + local_stamp(), csv ? ".csv" : ".json");
  if (!path) return std::unexpected(path.error());
  part_guard.keep();
  return Json{{"path", path->string()}, {"clips", clips}};
}

}  // namespace

void start(Context& context) {
  context.jobs.post([](JobContext& job) {
    std::error_code ignored;
    std::filesystem::remove_all(job.info.data_dir / "restore", ignored);
    remove_work_folders(job.info);
    remove_unnamed_items(job, std::filesystem::file_time_type::clock::now() - kLeftoverAge);
  });
}

void handle_save_backup(Context& context, const Json& params, const Answer& answer) {
  auto passphrase = params::optional_text(params, "passphrase", kMaxPassphraseChars);
  if (!passphrase) return answer(std::unexpected(passphrase.error()));
  context.jobs.post([answer, passphrase = passphrase->value_or("")](JobContext& job) mutable {
    answer(save(job, std::move(passphrase)));
  });
}

void handle_open_backup(Context& context, const Json& params, const Answer& answer) {
  auto data = params::text(params, "data");
  if (!data) return answer(std::unexpected(data.error()));
  auto passphrase = params::optional_text(params, "passphrase", kMaxPassphraseChars);
  if (!passphrase) return answer(std::unexpected(passphrase.error()));
  std::uint64_t generation = 0;
  {
    // A new open forgets the last one at once, whether or not it opens.
    std::lock_guard lock(opened_mutex);
    generation = ++last_generation;
  }
  forget(context.jobs, take_opened());
  context.memory.timers.after(
      std::chrono::duration_cast<std::chrono::milliseconds>(kKeptOpen), "backupOpened",
      [generation](Context& later) { forget(later.jobs, take_opened(generation)); });
  context.jobs.post([answer, generation, data = std::move(*data),
                     passphrase = passphrase->value_or("")](JobContext& job) mutable {
    answer(open(job, generation, std::move(data), std::move(passphrase)));
  });
}

void handle_restore_backup(Context& context, const Json&, const Answer& answer) {
  context.jobs.post([answer](JobContext& job) { answer(restore(job)); });
}

void handle_export_history(Context& context, const Json& params, const Answer& answer) {
  auto format = params::text(params, "format", 8);
  if (!format) return answer(std::unexpected(format.error()));
  if (*format != "csv" && *format != "json") return answer(fail("The format is csv or json."));
  context.jobs.post([answer, csv = *format == "csv"](JobContext& job) { answer(export_history(job, csv)); });
}

}  // namespace qm::host_side::backup
