#include "clipboard/qmitem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "base/fd.h"
#include "clipboard/pictures.h"

namespace qm::qmitem {

namespace {

constexpr std::string_view kNotePrefix = "notepic-";

bool is_note_file_name(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string note_mime(std::string_view name) {
  const auto dot = name.rfind('.');
  std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "jpeg" || ext == "jpg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  return "image/png";
}

// The file at relative_path under the data folder, walked one name at a time from the folder without
// following a link anywhere on the way, so a link planted in items/ cannot lead out of it. Only a
// regular file is read (opened non-blocking: a FIFO in its place never holds the worker).
std::optional<std::string> read_item(const std::string& data_dir, const std::string& relative_path) {
  UniqueFd folder(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  std::string_view rest = relative_path;
  UniqueFd file;
  while (true) {
    const size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    const bool last = slash == std::string_view::npos;
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    UniqueFd next(::openat(folder.get(), name.c_str(), flags));
    if (!next) return std::nullopt;
    if (last) {
      file = std::move(next);
      break;
    }
    folder = std::move(next);
    rest.remove_prefix(slash + 1);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

app::SchemeResponse not_found() { return {404, "text/plain", "", {}}; }

}  // namespace

std::optional<ItemFile> resolve_name(std::string_view path) {
  path = path.substr(0, path.find('?'));
  while (path.starts_with('/')) path.remove_prefix(1);
  // Names are used as they come: valid ones hold nothing that percent-encoding changes.
  if (path.size() > kNotePrefix.size() && path.starts_with(kNotePrefix)) {
    const std::string_view file = path.substr(kNotePrefix.size());
    if (!is_note_file_name(file)) return std::nullopt;
    return ItemFile{ItemKind::note_picture, "backup-kept/NoteImages/" + std::string(file), note_mime(file)};
  }
  if (path.ends_with(".png")) {
    const std::string_view id = path.substr(0, path.size() - 4);
    if (!pictures::is_item_id(id)) return std::nullopt;
    return ItemFile{ItemKind::clip_picture, "items/" + std::string(path), "image/png"};
  }
  return std::nullopt;
}

void handle_request(app::App app, app::SchemeRequest request, app::Respond respond) {
  auto item = resolve_name(request.path);
  auto data = app.data_dir();
  if (!item || !data) {
    respond(not_found());
    return;
  }
  app.spawn([item = std::move(*item), data = std::move(*data), respond]() mutable {
    auto bytes = read_item(data, item.relative_path);
    // A picture stored before the pixel bound (or planted) would cost the page gigabytes to draw.
    if (!bytes || (item.kind == ItemKind::clip_picture && is_oversized_png(*bytes))) {
      respond(not_found());
      return;
    }
    app::SchemeResponse answer{200, item.mime, std::move(*bytes), {}};
    // An id's picture never changes, so the page may keep it; note pictures can be replaced.
    if (item.kind == ItemKind::clip_picture) answer.headers = {{"Cache-Control", "max-age=31536000, immutable"}};
    respond(std::move(answer));
  });
}

}  // namespace qm::qmitem
