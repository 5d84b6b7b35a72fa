// Copied pictures on their way to the host. The host takes a picture as a file path, never through
// the JSON line: the shell writes incoming/<pid>-<n>.png readable by the user only, the host copies
// it into items/ while answering copiedPicture, and the shell deletes the file right after.
#include "clipboard/pictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/fd.h"
#include "clipboard/capture.h"
#include "clipboard/clipboard.h"
#include "desktop/desktop.h"
#include "link/host.h"

namespace qm::pictures {

std::atomic<uint64_t> last_own_picture_ms{0};

namespace {

constexpr std::string_view kTag = "[pictures] ";
std::atomic<uint64_t> incoming_picture_counter{0};

// Writes the whole file, created here and readable by the user only.
Result<void> write_private_file(const std::string& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return fail("cannot create " + path + ": " + std::strerror(errno));
  while (!bytes.empty()) {
    ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write " + path + ": " + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

bool plan_says(const Json& plan, const char* member) {
  if (!plan.is_object()) return false;
  auto found = plan.find(member);
  return found != plan.end() && found->is_boolean() && found->get<bool>();
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_own_picture_echo(uint64_t now, uint64_t last_own) {
  const uint64_t since = now >= last_own ? now - last_own : 0;
  return since < kOwnPictureEchoMs;
}

void capture_copied_picture(const app::App& app, RgbaPicture picture, Json source) {
  if (is_own_picture_echo(desktop::now_ms(), last_own_picture_ms.load())) return;
  const bool has_source = source.is_object() && source.contains("source");
  Json plan_params = {{"source", has_source ? source["source"] : Json(nullptr)}};
  auto plan = host::host_call(app, "picturePlan", std::move(plan_params));
  if (!plan) {
    log_line(kTag, plan.error().text);
    return;
  }
  if (plan_says(*plan, "skip")) return;
  if (plan_says(*plan, "compress")) picture = scale_picture_to_fit(picture, kCompressLimit);
  auto png = encode_png(picture.width, picture.height, picture.rgba);
  if (!png) return;
  auto data = app.data_dir();
  if (!data) return;
  const std::string folder = *data + "/incoming";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return;
  ::chmod(folder.c_str(), 0700);  // copies pass through here: the user's eyes only
  const std::string path = folder + "/" + std::to_string(::getpid()) + "-" +
                           std::to_string(incoming_picture_counter.fetch_add(1)) + ".png";
  if (auto written = write_private_file(path, *png); !written) {
    log_line(kTag, written.error().text);
    ::unlink(path.c_str());
    return;
  }
  Json params = {{"path", path}, {"width", picture.width}, {"height", picture.height}};
  if (source.is_object()) {
    for (const char* member : {"source", "origin"}) {
      if (source.contains(member)) params[member] = source[member];
    }
  }
  auto stored = host::host_call(app, "copiedPicture", std::move(params));
  if (!stored) log_line(kTag, stored.error().text);
  ::unlink(path.c_str());
}

Result<void> put_picture_on_clipboard(const app::App& app, RgbaPicture picture) {
  last_own_picture_ms.store(desktop::now_ms());
  return clipboard::set_clipboard_picture(app, std::move(picture));
}

void import_gnome_picture(const app::App& app, std::string path, std::string source) {
  auto picture = decode_png_rgba(path);
  ::unlink(path.c_str());
  if (!picture) return log_line(kTag, "the picture the desktop shell handed over could not be read");
  // Behind the copies already queued, so the history keeps the order they were made in. Always with a
  // source, even an empty one, as the extension gave it.
  capture::queue_record(app, std::move(*picture), capture::CopySource{source, std::move(source)});
}

bool is_bare_web_link(std::string_view text) {
  size_t at = 0;
  size_t begin = std::string_view::npos, end = 0;
  bool inner_space = false;
  while (at < text.size()) {
    const size_t start = at;
    const CodePoint next = decode_utf8_at(text, at);
    at += next.length;
    // An invalid byte reads as U+FFFD: one character that is not space.
    const bool space = is_unicode_space(next.value);
    if (space) {
      if (begin != std::string_view::npos) inner_space = true;
      continue;
    }
    if (begin == std::string_view::npos) begin = start;
    else if (inner_space) return false;  // white space between non-space characters
    end = at;
  }
  if (begin == std::string_view::npos) return false;
  const std::string_view link = text.substr(begin, end - begin);
  return link.starts_with("http://") || link.starts_with("https://");
}

bool is_item_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> items_dir(const app::App& app) {
  auto data = app.data_dir();
  if (!data) return std::nullopt;
  return *data + "/items";
}

}  // namespace qm::pictures
