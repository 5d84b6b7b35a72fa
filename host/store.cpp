// The host's store and how the host around it is put together.
//
// - One SQLite file, <data folder>/quillmoor.db, opened once at start. The process runs with umask 077,
//   so the folder and the database are private to the user.
// - The worker thread owns the connection; no other thread touches it. A slow method added later runs
//   on its own thread with its own connection (WAL lets readers and one writer share the file), so
//   `copied` never queues behind it. busy_timeout covers the moments two connections want to write.
// - Pragmas: journal_mode=WAL, foreign_keys=ON, busy_timeout 5 s.
// - Schema versions live in PRAGMA user_version. kMigrations[i] takes the schema from i to i + 1 and
//   stamps the new number itself, so a step and its stamp commit together; all pending steps run in one
//   BEGIN IMMEDIATE transaction, so a failure leaves the previous schema whole. Steps are append-only.
// - A database stamped newer than this build is refused before anything is written (not even the WAL
//   switch, which rewrites the header): an older Quillmoor must never damage a newer one's data.
// - Every value is a bound parameter. Statements are prepared once per connection and cached by their
//   SQL text; domains (settings.cpp, ...) own their SQL and reach the database only through exec/each.
// - Settings are one row per key holding the value as compact JSON text.
#include "store.h"

#include <string>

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
};

constexpr int kBusyTimeoutMs = 5000;

}  // namespace

int latest_schema_version() { return static_cast<int>(std::size(kMigrations)); }

std::string Row::text(int column) const {
  const auto* bytes = sqlite3_column_text(statement_, column);
  if (bytes == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::int64_t Row::integer(int column) const { return sqlite3_column_int64(statement_, column); }

Result<Store> Store::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Connection db(raw);  // SQLite hands out a handle even when opening fails; it must still be closed
  if (rc != SQLITE_OK)
    return fail("The database " + file.string() + " could not be opened: " +
                (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)) + ".");
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  Store store(std::move(db));
  auto version = store.read_user_version();
  if (!version) return std::unexpected(version.error());
  if (*version > latest_schema_version())
    return fail("The database " + file.string() + " was written by a newer Quillmoor (schema " +
                std::to_string(*version) + ", this version knows up to " +
                std::to_string(latest_schema_version()) + "); it was left untouched.");
  if (auto configured = store.configure(); !configured) return std::unexpected(configured.error());
  if (auto migrated = store.migrate(); !migrated) return std::unexpected(migrated.error());
  return store;
}

Result<void> Store::configure() {
  std::string mode;
  auto switched = each("PRAGMA journal_mode = WAL", {}, [&](const Row& row) { mode = row.text(0); });
  if (!switched) return switched;
  // Some file systems cannot share memory between processes; the store still works, only slower.
  if (mode != "wal") log_line("[host] ", "the database is not in WAL mode (" + mode + ")");
  return exec("PRAGMA foreign_keys = ON");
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
      if (sqlite3_exec(db_.get(), script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(failure("upgraded"));
      auto stamped = read_user_version();
      if (!stamped) return std::unexpected(stamped.error());
      if (*stamped != step + 1) return fail("A database upgrade step did not record its version.");
    }
    return {};
  });
  if (migrated) schema_version_ = latest_schema_version();
  return migrated;
}

Result<void> Store::transaction(const std::function<Result<void>()>& body) {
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
  sqlite3_stmt* statement = *prepared_statement;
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
  std::string key(sql);
  if (auto found = statements_.find(key); found != statements_.end()) return found->second.get();
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db_.get(), key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                         nullptr) != SQLITE_OK)
    return std::unexpected(failure("prepared for a query"));
  return statements_.emplace(std::move(key), Statement(raw)).first->second.get();
}

Error Store::failure(std::string_view what) const {
  return Error{"The database could not be " + std::string(what) + ": " + sqlite3_errmsg(db_.get()) + "."};
}

}  // namespace qm::host_side
