// Picture clips: taking a PNG the shell left in <data>/incoming/, and their recognised text.
#pragma once

#include "context.h"

namespace qm::host_side::pictures {

// The whole content of an open regular file of at most 64 MB that starts with the PNG signature and
// declares at most kMaxPicturePixels; `not_a_file` is the error for anything but a regular file.
Result<std::string> read_png(int fd, const std::string& not_a_file);
// Stores PNG bytes as a new picture clip (items/<id>.png written 0600 and synced before the row commits),
// or moves an identical stored picture up; pushes `clipsChanged` (and `picturesAdded` for a new one).
// Answers {id}. Safe on a job's connection: its writes are short transactions. `copied_ms` is the time
// taken with clips::copy_time when the copy came (none: now).
Result<Json> keep(JobContext& context, const std::string& bytes, std::int64_t width, std::int64_t height,
                  std::string_view source, std::string_view origin, std::optional<std::int64_t> copied_ms = {});

// Writes `bytes` as a new file of the user's only, synced: whole or not at all. A write a signal
// interrupts is retried; after a failed one no file is left.
Result<void> write_item(const std::filesystem::path& target, const std::string& bytes);

Result<Json> handle_picture_plan(Context& context, const Json& params);
// Answers from the job runner once the picture is stored.
void handle_copied_picture(Context& context, const Json& params, const Answer& answer);
Result<Json> handle_pictures_to_read(Context& context, const Json& params);
Result<Json> handle_picture_text(Context& context, const Json& params);

}  // namespace qm::host_side::pictures
