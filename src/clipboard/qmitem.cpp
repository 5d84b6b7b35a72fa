#include "clipboard/qmitem.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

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

std::optional<std::string> read_whole(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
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
  std::string path = *data + "/" + item->relative_path;
  app.spawn([item = std::move(*item), path = std::move(path), respond]() mutable {
    auto bytes = read_whole(path);
    if (!bytes) {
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
