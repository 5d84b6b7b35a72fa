// Small vocabulary both programs share: errors as values, JSON, one-line logging, UTF-8, limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm {

using Json = nlohmann::json;

// The largest copy, in bytes: the shell reads no more than this from the clipboard and the host refuses
// a `copied` text above it, so a copy is never read and sent only to be turned away.
inline constexpr std::size_t kMaxCopyBytes = 64u * 1024 * 1024;

// The most pixels a kept picture may have (4096 x 4096: its RGBA frame is 64 MB). A PNG of a few hundred
// KB can declare 20000 x 20000, and the drawer draws what it is given at full size: every road into the
// history (clipboard, screenshot folders, backups) refuses a larger one, and the pages are never served one.
inline constexpr std::uint64_t kMaxPicturePixels = 4096u * 4096u;

struct PictureSize {
  std::uint32_t width = 0, height = 0;
};
// The size a PNG's header declares (the signature, then the IHDR chunk: its first 24 bytes); none when
// the bytes do not start that way, which no decoder would draw either.
std::optional<PictureSize> png_size(std::string_view bytes);
// True when the bytes are a PNG whose header declares more than kMaxPicturePixels.
bool is_oversized_png(std::string_view bytes);

// The text of a failure; it crosses to the pages unchanged.
struct Error {
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

// Compact JSON that never throws: invalid UTF-8 is replaced, so nothing malformed leaves the process.
std::string dump_json(const Json& value);

// Parses without throwing; a discarded value (is_discarded()) means the text was not JSON.
Json parse_json(std::string_view text);

// Writes "<tag><message>\n" to stderr in one write, so lines of threads never mix.
// The tag carries its own trailing space: "[host] ". Allocates nothing, so a catch of std::bad_alloc
// can say what was lost.
void log_line(std::string_view tag, std::string_view message) noexcept;

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// One code point read out of UTF-8 and the bytes it took. A byte that does not start a well-formed
// sequence (stray continuation, truncated, overlong, surrogate, above U+10FFFF) reads as U+FFFD on
// its own, so a bad byte never swallows the good ones after it.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
  // The bytes one U+FFFD stands for when a text is made valid: the longest start of a well-formed
  // sequence (Unicode's "maximal subpart"); `length` for a valid code point.
  std::size_t subpart = 0;
  // U+FFFD itself takes three bytes, so one byte of it marks an invalid one.
  bool invalid() const { return value == 0xFFFD && length == 1; }
};
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
// The code point starting at `at` (at < bytes.size()).
CodePoint decode_utf8_at(std::string_view bytes, std::size_t at);
// The bytes with each maximal subpart of an invalid sequence replaced by one U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Environment variable as text; nullopt when unset.
std::optional<std::string> env(const char* name);

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; none
// without a usable HOME (an empty HOME would make it relative to wherever the program started).
std::optional<std::string> user_data_home();

template <auto Free>
struct FreeWith {
  void operator()(auto* p) const noexcept { Free(p); }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace qm
