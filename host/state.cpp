/*
 * Keeps one JSON value per key in the `state` table: get parses the stored text and keeps the
 * fallback when the row is missing or its text does not parse, and put upserts the compact dump.
 */
#include "state.h"

namespace qm::host_side::state {

Result<Json> get(Store& store, std::string_view key, Json fallback) {
  Json value = std::move(fallback);
  auto read = store.each("SELECT value FROM state WHERE key = ?", {key}, [&](const Row& row) {
    Json stored = parse_json(row.text(0));
    if (!stored.is_discarded()) value = std::move(stored);
  });
  if (!read) return std::unexpected(read.error());
  return value;
}

Result<void> put(Store& store, std::string_view key, const Json& value) {
  const std::string text = dump_json(value);
  return store.exec(
      "INSERT INTO state (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      {key, text});
}

}  // namespace qm::host_side::state
