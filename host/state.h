// The host's own small records that are not settings (searches, emoji recents, excluded apps, shortcut
// choices ...): one row per key in the `state` table, the value as compact JSON.
#pragma once

#include <string_view>

#include "store.h"

namespace qm::host_side::state {

// `fallback` when the key was never written.
Result<Json> get(Store& store, std::string_view key, Json fallback = nullptr);
Result<void> put(Store& store, std::string_view key, const Json& value);

}  // namespace qm::host_side::state
