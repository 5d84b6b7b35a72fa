#include "base/file_name.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "base/base.h"

namespace qm {

namespace {

bool is_dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == '/' || c == '\\';
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The byte length of the longest start of `name` within both limits that ends where a reader's
// character (an extended grapheme cluster) ends.
std::size_t cut_point(std::string_view name) {
  std::size_t limit = 0;
  for (std::size_t chars = 0; limit < name.size() && chars < kFileNameChars; ++chars) {
    const std::size_t next = limit + decode_utf8_at(name, limit).length;
    if (next > kFileNameBytes) break;
    limit = next;
  }
  if (limit == name.size()) return limit;
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, name.data(), static_cast<int64_t>(name.size()), &status);
  UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  if (U_SUCCESS(status)) ubrk_setUText(breaks, text, &status);
  // Without the break rules, or when one character alone is over the limits, the cut stays at a code
  // point's end: still a valid name.
  std::size_t cut = limit;
  if (U_SUCCESS(status)) {
    const auto at = static_cast<int32_t>(limit);
    const int32_t before = ubrk_isBoundary(breaks, at) ? at : ubrk_preceding(breaks, at);
    if (before > 0) cut = static_cast<std::size_t>(before);
  }
  ubrk_close(breaks);
  utext_close(text);
  return cut;
}

}  // namespace

std::string file_name_from(std::string_view text, std::string_view fallback) {
  std::string name;
  name.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint next = decode_utf8_at(text, at);
    if (!next.invalid() && !is_dropped(next.value)) name.append(text.substr(at, next.length));
    at += next.length;
  }
  for (std::size_t at; (at = name.find("..")) != std::string::npos;) name.erase(at, 2);
  std::string_view kept = trim_spaces(name);
  while (!kept.empty() && (kept.front() == '.' || kept.front() == ' ')) kept.remove_prefix(1);
  kept = trim_spaces(kept.substr(0, cut_point(kept)));
  return kept.empty() ? std::string(fallback) : std::string(kept);
}

}  // namespace qm
