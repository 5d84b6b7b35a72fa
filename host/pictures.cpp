// Pictures. `copiedPicture` can be called by any page, so the path is trusted only after:
// its real path (symlinks resolved) lies directly inside the real <data>/incoming/, it opens without
// following a link as a regular file, it is at most 64 MB and starts with the PNG signature, and its header
// declares at most kMaxPicturePixels (a tiny file can declare a picture the drawer would spend gigabytes
// drawing; the host has no decoder, so only the header is read). The bytes
// are copied into items/<id>.png (0600, a new name every time: a served picture never changes) and
// synced before the row commits and the answer goes out, since the shell deletes its file right after.
// An identical picture copied again moves its clip up instead of adding one.
// The worker only checks the path, opens the file, asks whether capture takes it and takes the copy's
// time, in order with the copies around it; reading, comparing, writing and syncing up to 64 MB is a job,
// which answers. So a request sent after a picture is not held up by it, and a text copied right after
// still comes after it in the history.
#include "pictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/fd.h"
#include "capture.h"
#include "clips.h"
#include "jobs.h"
#include "params.h"
#include "rules.h"
#include "storage.h"

namespace qm::host_side::pictures {

namespace {

constexpr std::int64_t kMaxBytes = 64LL * 1024 * 1024;
constexpr std::int64_t kMaxSide = 100000;
constexpr std::int64_t kMaxTextChars = 1024 * 1024;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

bool read_all(int fd, std::string& bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> real_path(const std::filesystem::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

}  // namespace

Result<std::string> read_png(int fd, const std::string& not_a_file) {
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) return fail(not_a_file);
  if (facts.st_size > kMaxBytes) return fail("The picture is too large to keep (over 64 MB).");
  std::string bytes(static_cast<std::size_t>(facts.st_size), '\0');
  if (!read_all(fd, bytes)) return fail("The picture file could not be read.");
  if (!bytes.starts_with(kPngSignature)) return fail("The picture file is not a PNG.");
  if (is_oversized_png(bytes)) return fail("The picture is too large to keep (over 16 megapixels).");
  return bytes;
}

namespace {

constexpr std::string_view kRefused = "That picture file is not one the shell handed over.";

// The picture's file, opened once its path passed the checks; read_png checks what it holds.
Result<UniqueFd> open_incoming(const HostInfo& info, const std::string& path) {
  auto folder = real_path(info.data_dir / "incoming");
  auto file = real_path(path);
  if (!folder || !file) return fail(std::string(kRefused));
  if (!file->starts_with(*folder + "/") || file->find('/', folder->size() + 1) != std::string::npos)
    return fail(std::string(kRefused));
  UniqueFd fd(::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(std::string(kRefused));
  return fd;
}

}  // namespace

Result<void> write_item(const std::filesystem::path& target, const std::string& bytes) {
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return fail("The picture could not be stored.");
  // A half-written picture would stay in items/ with no clip to remove it.
  const auto give_up = [&] {
    fd.reset();
    std::filesystem::remove(target, error);
    return fail("The picture could not be stored.");
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up();
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return give_up();
  }
  return {};
}

namespace {

// The id of a stored picture with exactly these bytes.
Result<std::optional<std::string>> same_picture(JobContext& context, std::int64_t hash, const std::string& bytes) {
  std::vector<std::string> candidates;
  auto read = context.store.each("SELECT id FROM clips WHERE hash = ? AND kind = ?",
                                 {hash, static_cast<std::int64_t>(ClipKind::picture)},
                                 [&](const Row& row) { candidates.push_back(row.text(0)); });
  if (!read) return std::unexpected(read.error());
  for (const auto& id : candidates) {
    std::error_code error;
    auto path = clips::item_path(context.info, id);
    if (!path || std::filesystem::file_size(*path, error) != bytes.size() || error) continue;
    std::string stored(bytes.size(), '\0');
    UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || !read_all(fd.get(), stored)) continue;
    if (stored == bytes) return std::optional<std::string>(id);
  }
  return std::optional<std::string>();
}

Result<bool> skipped(Store& store, std::string_view source) {
  auto is_paused = capture::paused(store);
  if (!is_paused) return is_paused;
  if (*is_paused) return true;
  return capture::excluded(store, source);
}

struct PictureCopy {
  std::string path;
  std::int64_t width = 0, height = 0;
  std::string source, origin;
};

Result<PictureCopy> picture_copy(const Json& params) {
  auto path = params::text(params, "path", 4096);
  if (!path) return std::unexpected(path.error());
  auto width = params::whole(params, "width", 1, kMaxSide);
  if (!width) return std::unexpected(width.error());
  auto height = params::whole(params, "height", 1, kMaxSide);
  if (!height) return std::unexpected(height.error());
  auto source = params::optional_text(params, "source", 256);
  if (!source) return std::unexpected(source.error());
  auto origin = params::optional_text(params, "origin", 256);
  if (!origin) return std::unexpected(origin.error());
  return PictureCopy{*path, *width, *height, source->value_or(""), origin->value_or("")};
}

}  // namespace

Result<Json> handle_picture_plan(Context& context, const Json& params) {
  auto source = params::optional_text(params, "source", 256);
  if (!source) return std::unexpected(source.error());
  auto skip = skipped(context.store, source->value_or(""));
  if (!skip) return std::unexpected(skip.error());
  if (*skip) return Json{{"skip", true}, {"compress", false}};
  auto ruled = rules::picture_plan(context.store, source->value_or(""));
  if (!ruled) return std::unexpected(ruled.error());
  return Json{{"skip", ruled->skip}, {"compress", ruled->compress}};
}

void handle_copied_picture(Context& context, const Json& params, const Answer& answer) {
  auto copy = picture_copy(params);
  if (!copy) return answer(std::unexpected(copy.error()));
  // Opened right after its path was checked; the job reads through this descriptor, never the path.
  auto fd = open_incoming(context.info, copy->path);
  if (!fd) return answer(std::unexpected(fd.error()));
  auto skip = skipped(context.store, copy->source);
  if (!skip) return answer(std::unexpected(skip.error()));
  if (*skip) return answer(Json::object());
  auto when = clips::copy_time(context.store);
  if (!when) return answer(std::unexpected(when.error()));
  capture::saw_other(context.store, context.memory);
  context.jobs.post([answer, copy = std::move(*copy), when = *when,
                     file = std::make_shared<UniqueFd>(std::move(*fd))](JobContext& job) {
    auto bytes = read_png(file->get(), std::string(kRefused));
    if (!bytes) return answer(std::unexpected(bytes.error()));
    answer(keep(job, *bytes, copy.width, copy.height, copy.source, copy.origin, when));
  });
}

Result<Json> keep(JobContext& context, const std::string& bytes, std::int64_t width, std::int64_t height,
                  std::string_view source, std::string_view origin, std::optional<std::int64_t> copied_ms) {
  const std::int64_t hash = content_hash(ClipKind::picture, bytes);
  auto earlier = same_picture(context, hash, bytes);
  if (!earlier) return std::unexpected(earlier.error());
  if (*earlier) {
    // One transaction: the copy time must stay unique with another connection writing too.
    bool moved_up = false;
    auto moved = context.store.transaction([&]() -> Result<void> {
      auto when = copied_ms ? Result<std::int64_t>(*copied_ms) : clips::copy_time(context.store);
      if (!when) return std::unexpected(when.error());
      auto updated = context.store.exec("UPDATE clips SET copied_ms = ?, copy_count = copy_count + 1 WHERE id = ?",
                                        {*when, std::string_view(**earlier)});
      moved_up = updated && context.store.changes() > 0;
      return updated;
    });
    if (!moved) return std::unexpected(moved.error());
    if (moved_up) {
      context.writer.push("clipsChanged");
      return Json{{"id", **earlier}};
    }
    // Deleted since it was found: stored anew below.
  }
  clips::NewClip clip{.kind = ClipKind::picture,
                      .text = "",
                      .source = std::string(source),
                      .origin = std::string(origin),
                      .files = nullptr,
                      .width = width,
                      .height = height,
                      .bytes = static_cast<std::int64_t>(bytes.size()),
                      .id = new_id(),
                      .hash = hash,
                      .copied_ms = copied_ms};
  const auto target = clips::item_path(context.info, clip.id);
  if (!target) return fail("The picture could not be stored.");
  if (auto written = write_item(*target, bytes); !written) return std::unexpected(written.error());
  auto stored = context.store.transaction([&]() -> Result<void> {
    auto saved = clips::store(context.store, clip);
    if (!saved) return std::unexpected(saved.error());
    return {};
  });
  if (!stored) {
    std::error_code ignored;
    std::filesystem::remove(*target, ignored);
    return std::unexpected(stored.error());
  }
  context.writer.push("clipsChanged");
  context.writer.push("picturesAdded");
  storage::after_stored(context);
  return Json{{"id", clip.id}};
}

Result<Json> handle_pictures_to_read(Context& context, const Json& params) {
  std::int64_t limit = 1;
  if (params.is_object() && params.contains("limit")) {
    auto asked = params::whole(params, "limit", 1, 100);
    if (!asked) return std::unexpected(asked.error());
    limit = *asked;
  }
  std::vector<std::string> unread;
  auto read = context.store.each("SELECT id FROM clips WHERE kind = ? AND picture_read = 0 ORDER BY copied_ms DESC",
                                 {static_cast<std::int64_t>(ClipKind::picture)},
                                 [&](const Row& row) { unread.push_back(row.text(0)); });
  if (!read) return std::unexpected(read.error());
  Json ids = Json::array();
  for (auto& id : unread) {
    if (std::ssize(ids) == limit) break;
    if (context.memory.offered_pictures.insert(id).second) ids.push_back(std::move(id));
  }
  return ids;
}

Result<Json> handle_picture_text(Context& context, const Json& params) {
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  auto text = params::text(params, "text", kMaxTextChars);
  if (!text) return std::unexpected(text.error());
  const std::string folded = fold(*text);
  auto set = context.store.exec(
      "UPDATE clips SET text = ?, folded = ?, head_chars = ?, has_bits = ?, picture_read = 1 WHERE id = ? AND kind = ?",
      {std::string_view(*text), std::string_view(folded), head_chars(*text), has_bits(*text), std::string_view(*id),
       static_cast<std::int64_t>(ClipKind::picture)});
  if (!set) return std::unexpected(set.error());
  if (context.store.changes() == 0) return fail("That picture is no longer in the history.");
  return nullptr;
}

}  // namespace qm::host_side::pictures
