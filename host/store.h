// The SQLite store in <data folder>/quillmoor.db. The design is written at the top of store.cpp.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>

#include "base/base.h"

namespace qm::host_side {

inline constexpr std::string_view kDatabaseFile = "quillmoor.db";

// The schema version this build writes; a database stamped higher is refused.
int latest_schema_version();

// Between two short transactions of a long job: waits until no thread of this process waits for the
// write lock (5 s at most), so the job's next transaction does not overtake theirs.
void yield_to_writers();

// From then on every statement of the connection fails (SQLITE_INTERRUPT), however long it would run.
using Deadline = std::chrono::steady_clock::time_point;
// Makes `db` keep `*deadline`, which must outlive the connection's use.
void stop_at(sqlite3* db, const Deadline* deadline);

// An entry of sqlite_master.
struct SchemaObject {
  std::string type, name, table, sql;  // sql is empty for the indexes SQLite makes itself
  bool operator==(const SchemaObject&) const = default;
  auto operator<=>(const SchemaObject&) const = default;
};
// What this build's schema at `version` (0 to latest) is made of, in sqlite_master's order.
Result<std::vector<SchemaObject>> schema_objects(int version);

// A value bound to a `?` of a statement; text is copied by SQLite.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string_view>;

// The current row of a statement while `each` runs.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}
  std::string text(int column) const;
  std::int64_t integer(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3_stmt* statement_;
};

class Store {
 public:
  // Opens or creates the database and brings its schema up to date. A database whose schema is newer
  // than this build knows is refused and left as it was. With a `deadline` (a file from outside), every
  // statement, the upgrade too, fails once it has passed.
  static Result<Store> open(const std::filesystem::path& file, std::optional<Deadline> deadline = {});

  // Runs one statement, prepared once per connection, with bound values.
  Result<void> exec(std::string_view sql, std::initializer_list<SqlValue> values = {});
  Result<void> each(std::string_view sql, std::initializer_list<SqlValue> values,
                    const std::function<void(const Row&)>& on_row);
  // For SQL put together from fixed fragments (search): prepared for this call only, so the cache does not
  // grow with every shape a query can take. Values are still bound, never spliced.
  Result<void> each_once(const std::string& sql, std::span<const SqlValue> values,
                         const std::function<void(const Row&)>& on_row);
  // Rows changed by the last statement, and the rowid of the last insert.
  std::int64_t changes() const {
    check_thread();
    return sqlite3_changes64(db_.get());
  }
  std::int64_t last_rowid() const {
    check_thread();
    return sqlite3_last_insert_rowid(db_.get());
  }
  // BEGIN IMMEDIATE, then COMMIT when `body` succeeds; otherwise (or when COMMIT fails) ROLLBACK.
  Result<void> transaction(const std::function<Result<void>()>& body);

  int schema_version() const { return schema_version_; }

  // A connection has one user thread: the one that opened it until another takes it over here (the
  // worker at start-up, the job runner for its own connection). Use from any other thread aborts.
  void take_over() { owner_ = std::this_thread::get_id(); }

 private:
  using Connection = Owned<sqlite3, sqlite3_close_v2>;
  using Statement = Owned<sqlite3_stmt, sqlite3_finalize>;

  explicit Store(Connection db) : db_(std::move(db)) {}
  Result<sqlite3_stmt*> prepared(std::string_view sql);
  Result<void> run(sqlite3_stmt* statement, std::span<const SqlValue> values,
                   const std::function<void(const Row&)>& on_row);
  Result<int> read_user_version();
  Result<void> configure();
  Result<void> migrate();
  Error failure(std::string_view what) const;
  void check_thread() const;

  // Outlives the connection, which reads it.
  std::unique_ptr<Deadline> deadline_;
  // Declared before the statements so they are finalized first.
  Connection db_;
  std::unordered_map<std::string, Statement> statements_;
  int schema_version_ = 0;
  std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace qm::host_side
