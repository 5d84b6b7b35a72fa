/*
 * Implements the helpers base.h declares: never-throwing JSON, a stderr logger, a stack wipe, a
 * UTF-8 reader, a PNG header check and environment lookups. decode_utf8_at is the single UTF-8
 * reader. to_valid_utf8 advances by each result's `subpart` so that one U+FFFD covers a broken
 * sequence, while is_valid_utf8 advances by `length` and stops at the first invalid read.
 */
#include "base/base.h"
#include "base/wipe.h"

#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>

namespace qm {

std::string dump_json(const Json& value) {
  // An indent of -1 gives compact output, and the replace handler puts U+FFFD for invalid UTF-8
  // instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parse_json(std::string_view text) { return Json::parse(text, nullptr, false); }

// noinline keeps the array in a frame of its own just below the caller, so zeroing it overwrites
// whatever deeper calls that have already returned left on the stack.
[[gnu::noinline]] void wipe_stack_below() {
  // Deeper than a request's or a command's frames go.
  char area[64 * 1024];
  ::explicit_bzero(area, sizeof area);
  // The array must stay where it is: the compiler may not drop or move it.
  asm volatile("" : : "r"(area) : "memory");
}

// writev sends tag, message and newline as one gathered write. Any error other than EINTR, or a
// write of zero bytes, ends the call silently.
void log_line(std::string_view tag, std::string_view message) noexcept {
  char feed = '\n';
  iovec parts[] = {{const_cast<char*>(tag.data()), tag.size()},
                   {const_cast<char*>(message.data()), message.size()},
                   {&feed, 1}};
  std::span<iovec> rest(parts);
  while (!rest.empty()) {
    const ssize_t n = ::writev(STDERR_FILENO, rest.data(), static_cast<int>(rest.size()));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    // What a short write left: whole parts drop off the front, a part begun is cut.
    auto left = static_cast<size_t>(n);
    while (!rest.empty() && left >= rest.front().iov_len) {
      left -= rest.front().iov_len;
      rest = rest.subspan(1);
    }
    if (!rest.empty()) {
      rest.front().iov_base = static_cast<char*>(rest.front().iov_base) + left;
      rest.front().iov_len -= left;
    }
  }
}

// Example: for E0 80 80 the second byte must fall in A0..BF, so it fails and that one byte reads
// as U+FFFD.
CodePoint decode_utf8_at(std::string_view bytes, size_t at) {
  const auto c = static_cast<unsigned char>(bytes[at]);
  if (c < 0x80) return {c, 1, 1};
  size_t len;
  char32_t cp;
  // The second byte's range also rules out overlongs, surrogates and code points above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return {0xFFFD, 1, 1};
  }
  for (size_t k = 1; k < len; ++k) {
    // A truncated or broken sequence reports k as its subpart: only the bytes read so far that
    // were still well-formed.
    if (at + k >= bytes.size()) return {0xFFFD, 1, k};
    const auto cc = static_cast<unsigned char>(bytes[at + k]);
    if (cc < (k == 1 ? low : 0x80) || cc > (k == 1 ? high : 0xBF)) return {0xFFFD, 1, k};
    cp = (cp << 6) | (cc & 0x3F);
  }
  return {cp, len, len};
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const CodePoint next = decode_utf8_at(bytes, at);
    // Example: for E2 82 41 the read fails at 41 with subpart 2, so the two bytes become one
    // U+FFFD and 41 is read next.
    text.append(next.invalid() ? kReplacementCharacter : bytes.substr(at, next.length));
    at += next.subpart;
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const CodePoint next = decode_utf8_at(bytes, i);
    if (next.invalid()) return false;
    i += next.length;
  }
  return true;
}

std::optional<PictureSize> png_size(std::string_view bytes) {
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  // The 24 bytes are the 8-byte signature, the chunk length (4), the chunk type (4), then width
  // and height.
  if (bytes.size() < 24 || !bytes.starts_with(kSignature) || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  auto number = [&](std::size_t at) {
    std::uint32_t n = 0;
    // PNG numbers are big-endian, so each byte shifts in from the right.
    for (std::size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(bytes[at + i]);
    return n;
  };
  return PictureSize{number(16), number(20)};
}

bool is_oversized_png(std::string_view bytes) {
  const auto size = png_size(bytes);
  // The product is taken in 64 bits, since 20000 × 20000 would overflow 32 bits. It is compared
  // with 16,777,216.
  return size && std::uint64_t{size->width} * size->height > kMaxPicturePixels;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> user_data_home() {
  // A relative XDG_DATA_HOME is ignored, as if it were unset.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) return *xdg;
  if (auto home = env("HOME"); home && !home->empty()) return *home + "/.local/share";
  return std::nullopt;
}

}  // namespace qm
