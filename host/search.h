// The drawer's search: the query language read out of `page`'s query, and the recent and saved searches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context.h"

namespace qm::host_side::search {

// One query, read into conditions. Free words are folded; values of `app:` keep their case.
struct Query {
  struct Word {
    std::string folded;
    bool negated = false;
  };
  std::vector<Word> words;
  std::vector<std::string> types, not_types;
  std::vector<std::string> apps, not_apps;
  std::vector<std::int64_t> has, not_has;
  std::optional<std::int64_t> after_ms, before_ms;
  bool matches_nothing = false;  // an operator with a value it cannot have, such as type:sound
};

// Tokens are runs of non-space characters, `word:"quoted part"` or a `"quoted phrase"`; a leading "-"
// negates. Operator names are case-insensitive.
Query parse(std::string_view text, std::int64_t now_ms);

Result<Json> handle_page(Context& context, const Json& params);
Result<Json> handle_sources(Context& context, const Json& params);
Result<Json> handle_searches(Context& context, const Json& params);
Result<Json> handle_save_search(Context& context, const Json& params);
Result<Json> handle_forget_search(Context& context, const Json& params);
Result<Json> handle_remember_search(Context& context, const Json& params);

}  // namespace qm::host_side::search
