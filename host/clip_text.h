// Facts derived from a clip's text: its type, preview, search copy and the `has:` marks. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::host_side {

// What a clip holds; stored in clips.kind.
enum class ClipKind : std::int64_t { text = 0, file = 1, picture = 2 };

// Bits of clips.has_bits, one per `has:` word.
enum HasBit : std::int64_t {
  kHasLink = 1,
  kHasEmail = 2,
  kHasPhone = 4,
  kHasNumber = 8,
  kHasCode = 16,
};

// Lower case over the whole of Unicode (towlower in C.UTF-8), so 1 and 2 character terms can be
// found with instr() in the same folding the search words get.
std::string fold(std::string_view text);
// Letter case by C.UTF-8's one-to-one mappings (towupper, towlower), so "ß" stays as it is. Title case
// raises the first letter or digit of each word and lowers the rest.
enum class LetterCase { lower, upper, title };
std::string recase(std::string_view text, LetterCase to);
std::int64_t count_chars(std::string_view text);
// The first `limit` code points, never cutting one in half.
std::string_view first_chars(std::string_view text, std::int64_t limit);
// Code points before the first line feed.
std::int64_t head_chars(std::string_view text);
std::string clip_type(std::string_view text, ClipKind kind);
std::string make_preview(std::string_view text);
std::string picture_preview(std::int64_t width, std::int64_t height);
std::int64_t has_bits(std::string_view text);
// FNV-1a over the kind and the bytes; equal texts of one kind always share it.
std::int64_t content_hash(ClipKind kind, std::string_view bytes);

// A random UUID (version 4): letters, digits and '-', as item file names need.
std::string new_id();
// True for 1..64 characters of [A-Za-z0-9-].
bool is_clip_id(std::string_view id);

std::int64_t now_ms();
// "2026-12-14T06:40:00.123Z"
std::string iso_time(std::int64_t ms);
// Local midnight `days_ago` days before today, in ms since the epoch.
std::int64_t local_midnight_ms(int days_ago);

}  // namespace qm::host_side
