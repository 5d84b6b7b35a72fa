// File thumbnails: right after a copied file list is recorded, a pool job makes the picture of its
// first file (the file itself, else the desktop's thumbnail cache) as items/<id>.png
// and tells the host, which sets the clip's `thumb` flag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "base/rgba.h"

namespace qm::thumbnails {

// Longer side of a thumbnail.
inline constexpr int kThumbnailSize = 640;
// A copied file is decoded only below both: beyond them the cache's picture is used instead.
inline constexpr uint64_t kMaxDecodePixels = 100'000'000;
inline constexpr uint64_t kMaxDecodeBytes = 256ull * 1024 * 1024;

// Owned by its pool job.
struct ThumbnailJob {
  app::App app;
  std::string source;  // the clip's first file
  std::string items;   // the items folder
  std::string output;  // items/<id>.png
  std::string id;
};

// The job for a copied file list, from the host's `copied` answer; none when no thumbnail is to be
// made (no usable id or items folder, a video or a name without extension, not a regular file, or
// a thumbnail already there).
std::optional<ThumbnailJob> thumbnail_job(const app::App& app, const Json& answer, const std::string& first_file);

// Whether a file of that header size and byte size may be decoded (a size of 0 is unknown).
bool may_decode(int width, int height, uint64_t bytes);
// The file itself scaled into 640 × 640, else the largest of the thumbnail cache's entries for it.
std::optional<RgbaPicture> load_thumbnail(const std::string& source);

// Writes the PNG as `output`, first under a temporary name beside it, renamed once whole: an end
// mid-write leaves no file of that name. False on a failure (nothing is left then).
bool write_thumbnail(const std::string& output, std::string_view png);
// The job's body: writes the thumbnail and calls the host `fileThumbnail`. Failures are silent.
void file_thumbnail(ThumbnailJob job);
// Hands file_thumbnail to the pool when thumbnail_job gives a job.
void start_file_thumbnail(const app::App& app, const Json& answer, const std::vector<std::string>& files);

}  // namespace qm::thumbnails
