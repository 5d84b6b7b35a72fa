// File names made from what a user wrote or copied (a note's title, a clip): the one place both
// programs build such a name, so each file they write to the user's folders reads as what it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// The most characters and bytes a name from user text keeps. Names may take 255 bytes; the rest is
// left for a number (" (99)") and an extension, so 100 CJK or emoji characters still make a file.
inline constexpr std::size_t kFileNameChars = 100;
inline constexpr std::size_t kFileNameBytes = 200;

// `text` as a file name: without control characters (C0, DEL, C1), the bidi controls that make a
// name show other than it is (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), "/", "\"
// and "..", spaces at either end and dots in front; then cut to kFileNameChars characters and
// kFileNameBytes bytes at the end of a whole character as a reader sees one (a letter with its
// combining marks, an emoji with its joined parts). `fallback` when nothing is left.
std::string file_name_from(std::string_view text, std::string_view fallback);

}  // namespace qm
