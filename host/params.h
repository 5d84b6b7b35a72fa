// Checks of request params. Pages can call every method, so every value is checked for its type and
// range before use, and a bad one is answered with a sentence naming it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"

namespace qm::host_side::params {

Result<void> need_object(const Json& params);
// A text member; `max_chars` bounds it in code points.
Result<std::string> text(const Json& params, std::string_view key, std::int64_t max_chars = -1);
// Absent or null is nothing; anything else must be a text.
Result<std::optional<std::string>> optional_text(const Json& params, std::string_view key,
                                                 std::int64_t max_chars = -1);
Result<bool> flag(const Json& params, std::string_view key);
Result<std::int64_t> whole(const Json& params, std::string_view key, std::int64_t low, std::int64_t high);
// A clip id: 1..64 of letters, digits and '-'.
Result<std::string> clip_id(const Json& params, std::string_view key = "id");
// A list of texts, at most `max_items`.
Result<std::vector<std::string>> texts(const Json& params, std::string_view key, std::size_t max_items,
                                       std::int64_t max_chars = -1);

}  // namespace qm::host_side::params
