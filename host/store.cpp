// The host's store and how the host around it is put together.
//
// - One SQLite file, <data folder>/quillmoor.db, opened once at start. The process runs with umask 077,
//   so the folder and the database are private to the user.
// - The worker thread owns the connection; no other thread touches it. A slow method added later runs
//   on its own thread with its own connection (WAL lets readers and one writer share the file), so
//   `copied` never queues behind it. A busy handler covers the moments two connections want to write: it
//   waits up to 5 s, and while a writer of this process waits, a job written in short transactions lets
//   it in before its next one (yield_to_writers). SQLite's own handler sleeps ever longer between tries
//   and would mostly find the next transaction already begun.
// - Pragmas: journal_mode=WAL, synchronous=NORMAL, foreign_keys=ON (after any upgrade), cache_size 16 MB.
//   In WAL mode NORMAL keeps every committed transaction through a crash or kill of the host; only a power
//   cut or OS crash can take back the last moments' commits (never the database's integrity). FULL would
//   sync on every `copied`, which the clipboard watch waits for: several ms per copy instead of well under one.
// - Schema versions live in PRAGMA user_version. kMigrations[i] takes the schema from i to i + 1 and
//   stamps the new number itself, so a step and its stamp commit together; all pending steps run in one
//   BEGIN IMMEDIATE transaction, so a failure leaves the previous schema whole. Steps are append-only.
// - A database stamped newer than this build is refused before anything is written (not even the WAL
//   switch, which rewrites the header): an older Quillmoor must never damage a newer one's data.
// - Every value is a bound parameter. Statements are prepared once per connection and cached by their
//   SQL text; domains (settings.cpp, ...) own their SQL and reach the database only through exec/each.
// - Settings are one row per key holding the value as compact JSON text; the host's own small records
//   (searches, excluded apps, shortcut choices ...) live the same way in `state`.
// - Clips keep their text once; `folded` is the case-folded copy the FTS5 trigram index reads (external
//   content, kept by triggers, rows keyed by minus copied_ms so newest first is a forward read) and short terms
//   are scanned in. The indexes that serve page orders also hold the columns operators filter on, so a
//   filtered page walks one index and stops after a page.
#include "store.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace qm::host_side {

namespace {

constexpr std::string_view kMigrations[] = {
    // 0 -> 1: the settings map.
    R"sql(
      CREATE TABLE settings (
        key TEXT PRIMARY KEY NOT NULL,
        value TEXT NOT NULL
      ) STRICT, WITHOUT ROWID;
      PRAGMA user_version = 1;
    )sql",
    // 1 -> 2: clips with their search index, labels, the Paste Stack, slots and the host's own state.
    R"sql(
      CREATE TABLE clips (
        n INTEGER PRIMARY KEY,
        id TEXT NOT NULL UNIQUE,
        kind INTEGER NOT NULL,
        text TEXT NOT NULL,
        folded TEXT NOT NULL,
        head_chars INTEGER NOT NULL,
        hash INTEGER NOT NULL,
        type TEXT NOT NULL,
        preview TEXT NOT NULL,
        size INTEGER NOT NULL,
        chars INTEGER NOT NULL,
        has_bits INTEGER NOT NULL,
        source TEXT NOT NULL,
        origin TEXT NOT NULL,
        files TEXT,
        created_ms INTEGER NOT NULL,
        copied_ms INTEGER NOT NULL,
        used_ms INTEGER NOT NULL DEFAULT 0,
        use_count INTEGER NOT NULL DEFAULT 0,
        copy_count INTEGER NOT NULL DEFAULT 1,
        pinned INTEGER NOT NULL DEFAULT 0,
        burn INTEGER NOT NULL DEFAULT 0,
        thumb INTEGER NOT NULL DEFAULT 0,
        width INTEGER NOT NULL DEFAULT 0,
        height INTEGER NOT NULL DEFAULT 0,
        picture_read INTEGER NOT NULL DEFAULT 0
      ) STRICT;
      CREATE INDEX clips_by_hash ON clips (hash);
      CREATE INDEX clips_by_copied ON clips (copied_ms, pinned, type, source, has_bits);
      CREATE INDEX clips_by_pin ON clips (pinned, copied_ms, type, source, has_bits);
      CREATE INDEX clips_by_type ON clips (type, copied_ms);
      CREATE INDEX clips_by_count ON clips (copy_count, copied_ms);
      CREATE INDEX clips_by_used ON clips (used_ms, copied_ms);
      CREATE INDEX clips_by_source ON clips (source COLLATE NOCASE);
      CREATE VIRTUAL TABLE clip_search USING fts5 (
        folded, content = 'clips', content_rowid = 'n', tokenize = 'trigram'
      );
      CREATE TRIGGER clips_search_insert AFTER INSERT ON clips BEGIN
        INSERT INTO clip_search (rowid, folded) VALUES (new.n, new.folded);
      END;
      CREATE TRIGGER clips_search_delete AFTER DELETE ON clips BEGIN
        INSERT INTO clip_search (clip_search, rowid, folded) VALUES ('delete', old.n, old.folded);
      END;
      CREATE TRIGGER clips_search_update AFTER UPDATE OF folded ON clips BEGIN
        INSERT INTO clip_search (clip_search, rowid, folded) VALUES ('delete', old.n, old.folded);
        INSERT INTO clip_search (rowid, folded) VALUES (new.n, new.folded);
      END;
      CREATE TABLE labels (
        n INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL UNIQUE COLLATE NOCASE
      ) STRICT;
      CREATE TABLE clip_labels (
        clip INTEGER NOT NULL REFERENCES clips (n) ON DELETE CASCADE,
        label INTEGER NOT NULL REFERENCES labels (n) ON DELETE CASCADE,
        PRIMARY KEY (label, clip)
      ) STRICT, WITHOUT ROWID;
      CREATE INDEX clip_labels_by_clip ON clip_labels (clip);
      CREATE TABLE stack_items (
        n INTEGER PRIMARY KEY AUTOINCREMENT,
        text TEXT NOT NULL,
        type TEXT NOT NULL
      ) STRICT;
      CREATE TABLE slots (
        slot INTEGER PRIMARY KEY CHECK (slot BETWEEN 1 AND 9),
        text TEXT NOT NULL
      ) STRICT;
      CREATE TABLE state (
        key TEXT PRIMARY KEY NOT NULL,
        value TEXT NOT NULL
      ) STRICT, WITHOUT ROWID;
      PRAGMA user_version = 2;
    )sql",
    // 2 -> 3: the search index is keyed by minus the copy time (unique, see clips::copy_time) instead of the
    // clip's number, so newest first is a forward read of the index that stops after a page (FTS5 reads a
    // doclist backwards far slower). A repeat that moves a clip up gives it a new index row.
    R"sql(
      DROP TRIGGER clips_search_insert;
      DROP TRIGGER clips_search_delete;
      DROP TRIGGER clips_search_update;
      DROP TABLE clip_search;
      ALTER TABLE clips ADD COLUMN search_key INTEGER GENERATED ALWAYS AS (-copied_ms) VIRTUAL;
      CREATE VIRTUAL TABLE clip_search USING fts5 (
        folded, content = 'clips', content_rowid = 'search_key', tokenize = 'trigram'
      );
      INSERT INTO clip_search (clip_search) VALUES ('rebuild');
      CREATE TRIGGER clips_search_insert AFTER INSERT ON clips BEGIN
        INSERT INTO clip_search (rowid, folded) VALUES (-new.copied_ms, new.folded);
      END;
      CREATE TRIGGER clips_search_delete AFTER DELETE ON clips BEGIN
        INSERT INTO clip_search (clip_search, rowid, folded) VALUES ('delete', -old.copied_ms, old.folded);
      END;
      CREATE TRIGGER clips_search_update AFTER UPDATE OF folded, copied_ms ON clips BEGIN
        INSERT INTO clip_search (clip_search, rowid, folded) VALUES ('delete', -old.copied_ms, old.folded);
        INSERT INTO clip_search (rowid, folded) VALUES (-new.copied_ms, new.folded);
      END;
      PRAGMA user_version = 3;
    )sql",
    // 3 -> 4: snippets. A keyword is unique among the snippets that have one; `unusable` holds the kind an
    // imported snippet needs and this system lacks ("script", "ai", "macOnly"), "" when it can be used.
    R"sql(
      CREATE TABLE snippets (
        n INTEGER PRIMARY KEY AUTOINCREMENT,
        id TEXT NOT NULL UNIQUE,
        name TEXT NOT NULL,
        keyword TEXT NOT NULL,
        grp TEXT NOT NULL,
        body TEXT NOT NULL,
        unusable TEXT NOT NULL DEFAULT '',
        use_count INTEGER NOT NULL DEFAULT 0,
        used_ms INTEGER NOT NULL DEFAULT 0,
        created_ms INTEGER NOT NULL
      ) STRICT;
      CREATE UNIQUE INDEX snippets_by_keyword ON snippets (keyword) WHERE keyword != '';
      PRAGMA user_version = 4;
    )sql",
    // 4 -> 5: a capture rule can give a clip a lifetime; 0 = kept until deleted.
    R"sql(
      ALTER TABLE clips ADD COLUMN expire_ms INTEGER NOT NULL DEFAULT 0;
      CREATE INDEX clips_by_expiry ON clips (expire_ms) WHERE expire_ms > 0;
      PRAGMA user_version = 5;
    )sql",
    // 5 -> 6: clips made again with `text` and `folded` last. A row's columns are read in order, so a page
    // reading the card columns of a long clip walked the overflow pages of both texts first (most of a
    // search's time on a large history). Rows keep their numbers and copy times, so the labels pointing at
    // them and the search index keyed by -copied_ms stay as they are. Foreign keys are off while this runs
    // (Store::open): dropping the old table must not cascade into the labels.
    R"sql(
      CREATE TABLE clips_next (
        n INTEGER PRIMARY KEY,
        id TEXT NOT NULL UNIQUE,
        kind INTEGER NOT NULL,
        head_chars INTEGER NOT NULL,
        hash INTEGER NOT NULL,
        type TEXT NOT NULL,
        preview TEXT NOT NULL,
        size INTEGER NOT NULL,
        chars INTEGER NOT NULL,
        has_bits INTEGER NOT NULL,
        source TEXT NOT NULL,
        origin TEXT NOT NULL,
        files TEXT,
        created_ms INTEGER NOT NULL,
        copied_ms INTEGER NOT NULL,
        used_ms INTEGER NOT NULL DEFAULT 0,
        use_count INTEGER NOT NULL DEFAULT 0,
        copy_count INTEGER NOT NULL DEFAULT 1,
        pinned INTEGER NOT NULL DEFAULT 0,
        burn INTEGER NOT NULL DEFAULT 0,
        thumb INTEGER NOT NULL DEFAULT 0,
        width INTEGER NOT NULL DEFAULT 0,
        height INTEGER NOT NULL DEFAULT 0,
        picture_read INTEGER NOT NULL DEFAULT 0,
        expire_ms INTEGER NOT NULL DEFAULT 0,
        search_key INTEGER GENERATED ALWAYS AS (-copied_ms) VIRTUAL,
        text TEXT NOT NULL,
        folded TEXT NOT NULL
      ) STRICT;
      INSERT INTO clips_next (n, id, kind, head_chars, hash, type, preview, size, chars, has_bits, source, origin,
                              files, created_ms, copied_ms, used_ms, use_count, copy_count, pinned, burn, thumb,
                              width, height, picture_read, expire_ms, text, folded)
        SELECT n, id, kind, head_chars, hash, type, preview, size, chars, has_bits, source, origin,
               files, created_ms, copied_ms, used_ms, use_count, copy_count, pinned, burn, thumb,
               width, height, picture_read, expire_ms, text, folded
        FROM clips;
      DROP TABLE clips;
      ALTER TABLE clips_next RENAME TO clips;
      CREATE INDEX clips_by_hash ON clips (hash);
      CREATE INDEX clips_by_copied ON clips (copied_ms, pinned, type, source, has_bits);
      CREATE INDEX clips_by_pin ON clips (pinned, copied_ms, type, source, has_bits);
      CREATE INDEX clips_by_type ON clips (type, copied_ms);
      CREATE INDEX clips_by_count ON clips (copy_count, copied_ms);
      CREATE INDEX clips_by_used ON clips (used_ms, copied_ms);
      CREATE INDEX clips_by_source ON clips (source COLLATE NOCASE);
      CREATE INDEX clips_by_expiry ON clips (expire_ms) WHERE expire_ms > 0;
      CREATE TRIGGER clips_search_insert AFTER INSERT ON clips BEGIN
        INSERT INTO clip_search (rowid, folded) VALUES (-new.copied_ms, new.folded);
      END;
      CREATE TRIGGER clips_search_delete AFTER DELETE ON clips BEGIN
        INSERT INTO clip_search (clip_search, rowid, folded) VALUES ('delete', -old.copied_ms, old.folded);
      END;
      CREATE TRIGGER clips_search_update AFTER UPDATE OF folded, copied_ms ON clips BEGIN
        INSERT INTO clip_search (clip_search, rowid, folded) VALUES ('delete', -old.copied_ms, old.folded);
        INSERT INTO clip_search (rowid, folded) VALUES (-new.copied_ms, new.folded);
      END;
      PRAGMA user_version = 6;
    )sql",
    // 6 -> 7: the Vault: its one record (the wrapped key) and its sealed items.
    R"sql(
      CREATE TABLE vault_record (
        one INTEGER PRIMARY KEY CHECK (one = 1),
        version INTEGER NOT NULL,
        n INTEGER NOT NULL,
        r INTEGER NOT NULL,
        p INTEGER NOT NULL,
        salt TEXT NOT NULL,
        public_key TEXT NOT NULL,
        wrapped TEXT NOT NULL,
        key_id TEXT NOT NULL
      ) STRICT;
      CREATE TABLE vault_items (
        n INTEGER PRIMARY KEY,
        id TEXT NOT NULL UNIQUE,
        kind TEXT NOT NULL,
        title TEXT NOT NULL,
        ts_ms INTEGER NOT NULL,
        source TEXT NOT NULL,
        label TEXT NOT NULL,
        expires_ms INTEGER NOT NULL DEFAULT 0,
        card_label TEXT NOT NULL DEFAULT '',
        brand TEXT NOT NULL DEFAULT '',
        last4 TEXT NOT NULL DEFAULT '',
        fingerprint TEXT NOT NULL DEFAULT '',
        key_id TEXT NOT NULL,
        sealed TEXT NOT NULL
      ) STRICT;
      PRAGMA user_version = 7;
    )sql",
    // 7 -> 8: notes. `folded` (title and text, case-folded) feeds a trigram index as clips' does; a note
    // hidden by noteDelete keeps `deleted_ms` until it is brought back or removed 10 s later. Versions
    // and links go with their note.
    R"sql(
      CREATE TABLE notes (
        n INTEGER PRIMARY KEY AUTOINCREMENT,
        id TEXT NOT NULL UNIQUE,
        title TEXT NOT NULL,
        title_folded TEXT NOT NULL,
        icon TEXT NOT NULL DEFAULT '',
        tags TEXT NOT NULL DEFAULT '[]',
        favorite INTEGER NOT NULL DEFAULT 0,
        pinned INTEGER NOT NULL DEFAULT 0,
        daily TEXT NOT NULL DEFAULT '',
        created_ms INTEGER NOT NULL,
        modified_ms INTEGER NOT NULL,
        deleted_ms INTEGER NOT NULL DEFAULT 0,
        open_tasks INTEGER NOT NULL DEFAULT 0,
        done_tasks INTEGER NOT NULL DEFAULT 0,
        preview TEXT NOT NULL DEFAULT '',
        content TEXT NOT NULL,
        folded TEXT NOT NULL
      ) STRICT;
      CREATE INDEX notes_by_title ON notes (title_folded);
      CREATE INDEX notes_by_daily ON notes (daily) WHERE daily != '';
      CREATE VIRTUAL TABLE note_search USING fts5 (
        folded, content = 'notes', content_rowid = 'n', tokenize = 'trigram'
      );
      CREATE TRIGGER notes_search_insert AFTER INSERT ON notes BEGIN
        INSERT INTO note_search (rowid, folded) VALUES (new.n, new.folded);
      END;
      CREATE TRIGGER notes_search_delete AFTER DELETE ON notes BEGIN
        INSERT INTO note_search (note_search, rowid, folded) VALUES ('delete', old.n, old.folded);
      END;
      CREATE TRIGGER notes_search_update AFTER UPDATE OF folded ON notes BEGIN
        INSERT INTO note_search (note_search, rowid, folded) VALUES ('delete', old.n, old.folded);
        INSERT INTO note_search (rowid, folded) VALUES (new.n, new.folded);
      END;
      CREATE TABLE note_versions (
        n INTEGER PRIMARY KEY AUTOINCREMENT,
        note INTEGER NOT NULL REFERENCES notes (n) ON DELETE CASCADE,
        title TEXT NOT NULL,
        content TEXT NOT NULL,
        saved_ms INTEGER NOT NULL
      ) STRICT;
      CREATE INDEX note_versions_by_note ON note_versions (note, n);
      CREATE TABLE note_links (
        note INTEGER NOT NULL REFERENCES notes (n) ON DELETE CASCADE,
        target TEXT NOT NULL,
        PRIMARY KEY (note, target)
      ) STRICT, WITHOUT ROWID;
      CREATE INDEX note_links_by_target ON note_links (target);
      PRAGMA user_version = 8;
    )sql",
    // 8 -> 9: diagrams. A diagram is a note with a drawing: its shapes, lines, layout as JSON.
    R"sql(
      CREATE TABLE note_diagrams (
        note INTEGER PRIMARY KEY REFERENCES notes (n) ON DELETE CASCADE,
        model TEXT NOT NULL
      ) STRICT;
      PRAGMA user_version = 9;
    )sql",
    // 9 -> 10: each `has:` kind's clips in copy order, so a search for a kind few clips have reads those
    // few instead of every clip's bits (search.cpp writes the same expressions); and the type index
    // carries what the other filters test, so `type:json app:Code` reads no clip it does not show.
    R"sql(
      DROP INDEX clips_by_type;
      CREATE INDEX clips_by_type ON clips (type, copied_ms, pinned, source, has_bits);
      CREATE INDEX clips_with_link ON clips (copied_ms) WHERE (has_bits & 1) != 0;
      CREATE INDEX clips_with_email ON clips (copied_ms) WHERE (has_bits & 2) != 0;
      CREATE INDEX clips_with_phone ON clips (copied_ms) WHERE (has_bits & 4) != 0;
      CREATE INDEX clips_with_number ON clips (copied_ms) WHERE (has_bits & 8) != 0;
      CREATE INDEX clips_with_code ON clips (copied_ms) WHERE (has_bits & 16) != 0;
      PRAGMA user_version = 10;
    )sql",
};

constexpr auto kBusyTimeout = std::chrono::milliseconds(5000);

// The threads of this process waiting in on_busy for a write lock, whichever their connection.
struct WaitingWriters {
  std::mutex mutex;
  std::condition_variable none;
  int count = 0;  // guarded by mutex
};
WaitingWriters& waiting_writers() {
  static WaitingWriters writers;
  return writers;
}
// When this thread's wait for the lock began; unset while it does not wait.
thread_local std::optional<std::chrono::steady_clock::time_point> waiting_since;

int on_busy(void*, int tries) noexcept {
  const auto now = std::chrono::steady_clock::now();
  if (!waiting_since) {
    waiting_since = now;
    std::lock_guard lock(waiting_writers().mutex);
    ++waiting_writers().count;
  }
  if (now - *waiting_since >= kBusyTimeout) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(tries + 1, 5)));
  return 1;
}

// After every statement: a wait for the lock ends with it.
void done_waiting() {
  if (!waiting_since) return;
  waiting_since.reset();
  auto& writers = waiting_writers();
  {
    std::lock_guard lock(writers.mutex);
    --writers.count;
  }
  writers.none.notify_all();
}

}  // namespace

void yield_to_writers() {
  auto& writers = waiting_writers();
  std::unique_lock lock(writers.mutex);
  writers.none.wait_for(lock, kBusyTimeout, [&] { return writers.count == 0; });
}

int latest_schema_version() { return static_cast<int>(std::size(kMigrations)); }

void stop_at(sqlite3* db, const Deadline* deadline) {
  // Looked at every few thousand virtual machine steps: cheap, and soon enough for any statement.
  sqlite3_progress_handler(
      db, 4096,
      [](void* at) { return std::chrono::steady_clock::now() >= *static_cast<const Deadline*>(at) ? 1 : 0; },
      const_cast<Deadline*>(deadline));
}

Result<std::vector<SchemaObject>> schema_objects(int version) {
  if (version < 0 || version > latest_schema_version()) return fail("No such schema version.");
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
  Owned<sqlite3, sqlite3_close_v2> db(raw);
  if (rc != SQLITE_OK) return fail("A database in memory could not be made.");
  for (int step = 0; step < version; ++step)
    if (sqlite3_exec(raw, std::string(kMigrations[step]).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      return fail("The schema could not be made: " + std::string(sqlite3_errmsg(raw)) + ".");
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(raw, "SELECT type, name, tbl_name, sql FROM sqlite_master", -1, &statement, nullptr) != SQLITE_OK)
    return fail("The schema could not be read.");
  Owned<sqlite3_stmt, sqlite3_finalize> owned(statement);
  std::vector<SchemaObject> objects;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const Row row(statement);
    objects.push_back({row.text(0), row.text(1), row.text(2), row.text(3)});
  }
  return objects;
}

std::string Row::text(int column) const {
  const auto* bytes = sqlite3_column_text(statement_, column);
  if (bytes == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::int64_t Row::integer(int column) const { return sqlite3_column_int64(statement_, column); }

bool Row::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

Result<Store> Store::open(const std::filesystem::path& file, std::optional<Deadline> deadline) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Connection db(raw);  // SQLite hands out a handle even when opening fails; it must still be closed
  if (rc != SQLITE_OK)
    return fail("The database " + file.string() + " could not be opened: " +
                (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)) + ".");
  sqlite3_busy_handler(raw, on_busy, nullptr);
  Store store(std::move(db));
  if (deadline) {
    store.deadline_ = std::make_unique<Deadline>(*deadline);
    stop_at(raw, store.deadline_.get());
  }
  auto version = store.read_user_version();
  if (!version) return std::unexpected(version.error());
  if (*version > latest_schema_version())
    return fail("The database " + file.string() + " was written by a newer Quillmoor (schema " +
                std::to_string(*version) + ", this version knows up to " +
                std::to_string(latest_schema_version()) + "); it was left untouched.");
  if (auto configured = store.configure(); !configured) return std::unexpected(configured.error());
  // Foreign keys only after the upgrade: a step that makes a table again drops the old one, which
  // would cascade into the rows pointing at it. migrate() checks the keys before it commits.
  if (auto migrated = store.migrate(); !migrated) return std::unexpected(migrated.error());
  if (auto keys = store.exec("PRAGMA foreign_keys = ON"); !keys) return std::unexpected(keys.error());
  return store;
}

Result<void> Store::configure() {
  std::string mode;
  auto switched = each("PRAGMA journal_mode = WAL", {}, [&](const Row& row) { mode = row.text(0); });
  if (!switched) return switched;
  // Some file systems cannot share memory between processes; the store still works, only slower.
  if (mode != "wal") log_line("[host] ", "the database is not in WAL mode (" + mode + ")");
  if (auto sync = exec("PRAGMA synchronous = NORMAL"); !sync) return sync;
  // 16 MB of page cache (SQLite's own default is 2 MB): a search walks the index's pages and a page
  // of clips' rows, which on a history of 100,000 clips no longer fit the default and were read
  // again through the file system on every search, several times the time of the search itself.
  if (auto cache = exec("PRAGMA cache_size = -16384"); !cache) return cache;
  // Deleted rows are overwritten, not left in free pages: a deleted Vault item or record leaves no trace.
  return exec("PRAGMA secure_delete = ON");
}

Result<int> Store::read_user_version() {
  int version = 0;
  auto read = each("PRAGMA user_version", {}, [&](const Row& row) { version = static_cast<int>(row.integer(0)); });
  if (!read) return std::unexpected(read.error());
  return version;
}

Result<void> Store::migrate() {
  auto migrated = transaction([&]() -> Result<void> {
    // Read again under the write lock: another process may have migrated meanwhile.
    auto version = read_user_version();
    if (!version) return std::unexpected(version.error());
    if (*version > latest_schema_version()) return fail("The database was upgraded by a newer Quillmoor.");
    for (int step = *version; step < latest_schema_version(); ++step) {
      const std::string script(kMigrations[step]);
      const int rc = sqlite3_exec(db_.get(), script.c_str(), nullptr, nullptr, nullptr);
      done_waiting();
      if (rc != SQLITE_OK) return std::unexpected(failure("upgraded"));
      auto stamped = read_user_version();
      if (!stamped) return std::unexpected(stamped.error());
      if (*stamped != step + 1) return fail("A database upgrade step did not record its version.");
    }
    if (*version == latest_schema_version()) return {};
    bool dangling = false;
    auto checked = each("PRAGMA foreign_key_check", {}, [&](const Row&) { dangling = true; });
    if (!checked) return std::unexpected(checked.error());
    if (dangling) return fail("A database upgrade left rows pointing at nothing; it was undone.");
    return {};
  });
  if (migrated) schema_version_ = latest_schema_version();
  return migrated;
}

Result<void> Store::transaction(const std::function<Result<void>()>& body) {
  check_thread();
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun;
  auto outcome = body();
  if (outcome) {
    outcome = exec("COMMIT");
    if (outcome) return outcome;
  }
  // A failed COMMIT may have rolled back already; only roll back what is still open.
  if (sqlite3_get_autocommit(db_.get()) == 0) (void)exec("ROLLBACK");
  return outcome;
}

Result<void> Store::exec(std::string_view sql, std::initializer_list<SqlValue> values) {
  return each(sql, values, [](const Row&) {});
}

Result<void> Store::each(std::string_view sql, std::initializer_list<SqlValue> values,
                         const std::function<void(const Row&)>& on_row) {
  auto prepared_statement = prepared(sql);
  if (!prepared_statement) return std::unexpected(prepared_statement.error());
  return run(*prepared_statement, std::span<const SqlValue>(values.begin(), values.size()), on_row);
}

Result<void> Store::each_once(const std::string& sql, std::span<const SqlValue> values,
                              const std::function<void(const Row&)>& on_row) {
  check_thread();
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db_.get(), sql.c_str(), static_cast<int>(sql.size()), 0, &raw, nullptr) != SQLITE_OK)
    return std::unexpected(failure("prepared for a query"));
  Statement statement(raw);
  return run(raw, values, on_row);
}

Result<void> Store::run(sqlite3_stmt* statement, std::span<const SqlValue> values,
                        const std::function<void(const Row&)>& on_row) {
  // Reset on every way out, so the cached statement holds no lock or old values until its next use.
  struct ResetOnExit {
    sqlite3_stmt* statement;
    ~ResetOnExit() {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    }
  } reset{statement};
  int index = 1;
  for (const SqlValue& value : values) {
    int rc = SQLITE_OK;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement, index, *number);
    } else if (const auto* text = std::get_if<std::string_view>(&value)) {
      // An empty view may have no data pointer, which SQLite would bind as NULL.
      rc = sqlite3_bind_text64(statement, index, text->empty() ? "" : text->data(), text->size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(statement, index);
    }
    if (rc != SQLITE_OK) return std::unexpected(failure("given a value"));
    ++index;
  }
  for (;;) {
    int rc = sqlite3_step(statement);
    done_waiting();
    if (rc == SQLITE_ROW) {
      on_row(Row(statement));
    } else if (rc == SQLITE_DONE) {
      return {};
    } else {
      return std::unexpected(failure("read or written"));
    }
  }
}

Result<sqlite3_stmt*> Store::prepared(std::string_view sql) {
  check_thread();
  std::string key(sql);
  if (auto found = statements_.find(key); found != statements_.end()) return found->second.get();
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db_.get(), key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                         nullptr) != SQLITE_OK)
    return std::unexpected(failure("prepared for a query"));
  return statements_.emplace(std::move(key), Statement(raw)).first->second.get();
}

// SQLite would cope with two threads, but the statement cache and the open transaction would not.
void Store::check_thread() const {
  if (owner_ == std::this_thread::get_id()) return;
  log_line("[host] ", "the store was used from a thread that does not own its connection");
  std::abort();
}

Error Store::failure(std::string_view what) const {
  return Error{"The database could not be " + std::string(what) + ": " + sqlite3_errmsg(db_.get()) + "."};
}

}  // namespace qm::host_side
