// The settings map: one flat object of key -> JSON value, and the pushes that follow a change.
#pragma once

#include <cstdint>
#include <string_view>

#include "context.h"

namespace qm::host_side::settings {

Result<Json> all(Store& store);
Result<std::int64_t> count(Store& store);
// The stored value, null when unset.
Result<Json> get(Store& store, std::string_view key);
// A null value removes the key.
Result<void> put(Store& store, std::string_view key, const Json& value);

// `settings` {} -> the whole map.
Result<Json> handle_settings(Context& context, const Json& params);
// `setSetting` {key, value} -> null, then the push the key's readers wait for.
Result<Json> handle_set_setting(Context& context, const Json& params);

}  // namespace qm::host_side::settings
