// A copied file is opened by gdk-pixbuf only after its header and size were looked at: a huge
// picture (or a file posing as one) would otherwise be decoded whole before any scaling, on every
// copy. Beyond the caps, and for any file gdk-pixbuf cannot load, the file manager's cache answers.
#include "clipboard/thumbnails.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "base/fd.h"
#include "clipboard/pictures.h"
#include "link/host.h"

namespace qm::thumbnails {

namespace {

using Pixbuf = Owned<GdkPixbuf, g_object_unref>;
using GText = Owned<char, g_free>;

// The part after the last '.', none for "name" and ".name".
std::optional<std::string> extension_of(const std::string& path) {
  // Takes the last component's text after its final dot, so "/a/b.tar.gz" gives "gz"; a dot at
  // position 0 is a hidden name's dot and yields none.
  std::string name = std::filesystem::path(path).filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// A name with no extension, or one that is not valid UTF-8, counts as skipped too, since
// g_utf8_strdown needs valid UTF-8; lowering makes "MOV" and "Mp4" match.
bool is_video_or_no_extension(const std::string& path) {
  auto extension = extension_of(path);
  if (!extension || !is_valid_utf8(*extension)) return true;
  GText lower(g_utf8_strdown(extension->c_str(), -1));
  return std::strcmp(lower.get(), "mov") == 0 || std::strcmp(lower.get(), "mp4") == 0;
}

// XDG_CACHE_HOME (absolute) or ~/.cache, read at each call.
std::optional<std::string> user_cache_dir() {
  auto cache = env("XDG_CACHE_HOME");
  // A relative or empty XDG_CACHE_HOME is ignored and HOME decides instead.
  if (cache && !cache->empty() && cache->front() == '/') return *cache;
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return *home + "/.cache";
}

Pixbuf load_scaled_file(const std::string& source) {
  int width = 0;
  int height = 0;
  // Only the header is read here for the dimensions, so the size check runs before any pixel is
  // decoded; an unreadable header returns null and load_thumbnail falls back to the cache.
  if (!gdk_pixbuf_get_file_info(source.c_str(), &width, &height)) return nullptr;
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) return nullptr;
  if (!may_decode(width, height, static_cast<uint64_t>(info.st_size))) return nullptr;
  // Scales while decoding into a 640 × 640 box, keeping the aspect ratio.
  return Pixbuf(gdk_pixbuf_new_from_file_at_scale(source.c_str(), kThumbnailSize, kThumbnailSize, TRUE, nullptr));
}

Pixbuf load_cached(const std::string& source) {
  GText uri(g_filename_to_uri(source.c_str(), nullptr, nullptr));
  auto cache = user_cache_dir();
  if (!uri || !cache) return nullptr;
  // The cache file is named by the MD5 of the file's URI; the larger sizes are tried first and the
  // first entry that loads wins.
  GText md5(g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.get(), -1));
  for (const char* size : {"x-large", "large", "normal"}) {
    std::string path = *cache + "/thumbnails/" + size + "/" + md5.get() + ".png";
    if (Pixbuf found{gdk_pixbuf_new_from_file(path.c_str(), nullptr)}) return found;
  }
  return nullptr;
}

RgbaPicture to_rgba(GdkPixbuf* pixbuf) {
  // Adding alpha gives four bytes per pixel, so each row holds width × 4 useful bytes; the
  // rowstride may be larger, so rows are copied one at a time to drop the padding. Any depth other
  // than 8 bits gives an empty picture, which load_thumbnail treats as failure.
  Pixbuf with_alpha(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  RgbaPicture picture;
  if (!with_alpha || gdk_pixbuf_get_bits_per_sample(with_alpha.get()) != 8) return picture;
  const auto width = static_cast<uint32_t>(gdk_pixbuf_get_width(with_alpha.get()));
  const auto height = static_cast<uint32_t>(gdk_pixbuf_get_height(with_alpha.get()));
  const auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(with_alpha.get()));
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha.get());
  picture.width = width;
  picture.height = height;
  picture.rgba.reserve(size_t{width} * height * 4);
  for (uint32_t row = 0; row < height; ++row) {
    const guint8* start = pixels + row * stride;
    picture.rgba.insert(picture.rgba.end(), start, start + size_t{width} * 4);
  }
  return picture;
}

}  // namespace

// Checks run from cheapest to costliest, and a file-system call is made only once the id and
// extension pass.
std::optional<ThumbnailJob> thumbnail_job(const app::App& app, const Json& answer, const std::string& first_file) {
  auto id = answer.is_object() ? answer.find("id") : answer.end();
  if (!answer.is_object() || id == answer.end() || !id->is_string()) return std::nullopt;
  const auto& id_text = id->get_ref<const std::string&>();
  if (!pictures::is_item_id(id_text)) return std::nullopt;
  auto items = pictures::items_dir(app);
  if (!items || is_video_or_no_extension(first_file)) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_regular_file(first_file, error)) return std::nullopt;
  std::string output = *items + "/" + id_text + ".png";
  struct stat info {};
  // lstat sees any entry at the output name, even a dangling link, and skips the job then.
  if (::lstat(output.c_str(), &info) == 0) return std::nullopt;
  return ThumbnailJob{app, first_file, *items, std::move(output), id_text};
}

// The byte cap applies even when the dimensions are unknown (zero or negative). The product is
// taken in 64 bits: 10000 × 10000 is exactly the pixel cap and passes, while 10001 × 10000 fails.
bool may_decode(int width, int height, uint64_t bytes) {
  if (bytes > kMaxDecodeBytes) return false;
  if (width <= 0 || height <= 0) return true;
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxDecodePixels;
}

std::optional<RgbaPicture> load_thumbnail(const std::string& source) {
  Pixbuf pixbuf = load_scaled_file(source);
  if (!pixbuf) pixbuf = load_cached(source);
  if (!pixbuf) return std::nullopt;
  auto picture = to_rgba(pixbuf.get());
  if (picture.rgba.empty()) return std::nullopt;
  // A cached thumbnail is not sized by kThumbnailSize, so both sources go through the same fit.
  return pictures::scale_picture_to_fit(picture, kThumbnailSize);
}

bool write_thumbnail(const std::string& output, std::string_view png) {
  // Under another name until whole: a thumbnail is never skipped for being there when it is not.
  const std::string part = output + ".part";
  // O_TRUNC reuses a leftover .part file from an earlier end, and O_NOFOLLOW refuses a link
  // planted at that name.
  UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return false;
  for (size_t done = 0; done < png.size();) {
    ssize_t put = ::write(out.get(), png.data() + done, png.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, so the loop cannot spin forever.
    if (put <= 0) {
      ::unlink(part.c_str());
      return false;
    }
    done += static_cast<size_t>(put);
  }
  // Closes before the rename so the file under its final name is complete.
  out.reset();
  if (::rename(part.c_str(), output.c_str()) != 0) {
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

void file_thumbnail(ThumbnailJob job) {
  auto picture = load_thumbnail(job.source);
  if (!picture) return;
  auto png = pictures::encode_png(picture->width, picture->height, picture->rgba);
  if (!png) return;
  std::error_code error;
  // items_dir does not create the folder, so it is made here before the write.
  std::filesystem::create_directories(job.items, error);
  if (error || !write_thumbnail(job.output, *png)) return;
  // The answer is of no use: a clip gone meanwhile simply keeps no thumb flag.
  (void)host::host_call(job.app, "fileThumbnail", {{"id", job.id}});
}

// Only the first file of the list is thumbnailed, and an empty list does nothing.
void start_file_thumbnail(const app::App& app, const Json& answer, const std::vector<std::string>& files) {
  if (files.empty()) return;
  auto job = thumbnail_job(app, answer, files.front());
  if (!job) return;
  app.spawn([job = std::move(*job)]() mutable { file_thumbnail(std::move(job)); });
}

}  // namespace qm::thumbnails
