// The clip records: storing a copy, the Row shape the pages draw, and the methods on single clips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clip_text.h"
#include "context.h"

namespace qm::host_side::clips {

// Columns `row_json` reads, in order; `c` is the clips table. `mask_sensitive` is the setting
// `maskSensitive`: while on, every row says whether it is `sensitive`.
extern const std::string kRowColumns;
Json row_json(const Row& row, bool mask_sensitive = false);

struct NewClip {
  ClipKind kind = ClipKind::text;
  std::string text;  // paths one a line for files, recognised text (none yet) for pictures
  std::string source;
  std::string origin;
  Json files = nullptr;  // list of paths for file clips
  std::int64_t width = 0, height = 0, bytes = 0;  // pictures
  std::string id;  // pictures bring theirs (their file is already in place); empty: a new one
  std::optional<std::int64_t> hash;  // pictures: of the PNG bytes
  std::optional<std::int64_t> copied_ms;  // taken with copy_time when the copy came; none: now
};

struct Stored {
  std::string id;
  std::string type;
  std::int64_t copy_count = 1;  // more than 1: an earlier equal clip moved up
};

// The time a copy is stored under: now, but always after every stored copy, so each clip's copied_ms is
// unique (orders need no tie-break, and a clock set back cannot bury new copies). Taken when a copy
// arrives and used later, it keeps the copy's place among the copies after it.
Result<std::int64_t> copy_time(Store& store);
// Adds the clip, or moves an equal one up and counts the copy. Run inside a transaction.
Result<Stored> store(Store& store, const NewClip& clip);

struct Found {
  std::int64_t n = 0;
  ClipKind kind = ClipKind::text;
  std::string text;
  std::string type;
  Json files;
  bool burn = false;
};
Result<std::optional<Found>> find(Store& store, std::string_view id);

// items/<id>.png; none unless `id` has the clip-id form, so a row from a forged backup ("/x/victim",
// "../x") can never name a file outside the folder.
std::optional<std::filesystem::path> item_path(const HostInfo& info, std::string_view id);
// Removes rows and their picture files; `later` keeps a file a while for a paste that is reading it.
Result<std::int64_t> remove(Context& context, const std::vector<std::string>& ids, bool later);

Result<Json> handle_page_count(Context& context, const Json& params);
Result<Json> handle_use(Context& context, const Json& params);
Result<Json> handle_use_many(Context& context, const Json& params);
Result<Json> handle_content(Context& context, const Json& params);
Result<Json> handle_delete(Context& context, const Json& params);
Result<Json> handle_pin(Context& context, const Json& params);
Result<Json> handle_set_burn(Context& context, const Json& params);
Result<Json> handle_replace_clip_text(Context& context, const Json& params);
Result<Json> handle_file_thumbnail(Context& context, const Json& params);
Result<Json> handle_app_origin(Context& context, const Json& params);

}  // namespace qm::host_side::clips
