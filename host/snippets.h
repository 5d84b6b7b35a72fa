// Snippets: named texts with an optional keyword and group, their fill-in fields, the template library
// and the keyword list of the expansion engine. The body language is written at the top of snippets.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"

namespace qm::host_side::snippets {

inline constexpr std::int64_t kMaxNameChars = 200;
inline constexpr std::int64_t kMaxGroupChars = 60;
inline constexpr std::int64_t kMaxKeywordChars = 48;
inline constexpr std::int64_t kMaxBodyChars = 100000;

struct Snippet {
  std::string name;
  std::string keyword;
  std::string group;
  std::string body;
  std::string unusable;  // "" when it can be used; else "script", "ai" or "macOnly"
};

// A keyword made only of letters and digits waits for a word-ending key; one with any other sign in it
// (";sig", "x;sig", "/date") expands as its last character is typed.
bool waits_for_delimiter(std::string_view keyword);
// Text written for another program, as a body whose braces stay braces.
std::string literal_body(std::string_view text);
// Every snippet, oldest first.
Result<std::vector<Snippet>> all(Store& store);
// Stores imported snippets in short transactions (a batch each), so a copy the worker stores meanwhile
// waits for one batch at most. One equal to a snippet stored before the import is left out; a keyword
// that is taken or not allowed is dropped (the text still comes in). Answers how many were added and how
// many of those are unusable; after a failed batch, the batches before it stay, counted, with `failure`.
struct Added {
  std::int64_t added = 0;
  std::int64_t unusable = 0;
  std::optional<Error> failure;
};
Added add_imported(Store& store, std::vector<Snippet> list);

Result<Json> handle_snippets(Context& context, const Json& params);
Result<Json> handle_snippet(Context& context, const Json& params);
Result<Json> handle_save_snippet(Context& context, const Json& params);
Result<Json> handle_delete_snippet(Context& context, const Json& params);
Result<Json> handle_start_snippet(Context& context, const Json& params);
Result<Json> handle_expand_snippet(Context& context, const Json& params);
Result<Json> handle_use_snippet(Context& context, const Json& params);
Result<Json> handle_snippet_templates(Context& context, const Json& params);
Result<Json> handle_add_snippet_template(Context& context, const Json& params);
Result<Json> handle_keywords(Context& context, const Json& params);
Result<Json> handle_expand_keyword(Context& context, const Json& params);
// In snippet_files.cpp.
Result<Json> handle_export_snippet_file(Context& context, const Json& params);
// Reads and adds on the job runner, answering from there: a large file beside many kept snippets must
// not hold up the copies behind it.
void handle_import_snippet_file(Context& context, const Json& params, const Answer& answer);

}  // namespace qm::host_side::snippets
