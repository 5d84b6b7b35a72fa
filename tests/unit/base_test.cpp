/*
 * Checks the UTF-8 helpers, the PNG header reader and the file-name builder against tables of
 * rows, each row run under SCOPED_TRACE so a failure names it. decode_all walks decode_utf8_at
 * across a whole input so its code points can be compared with a row. Every file name is also held
 * to kFileNameBytes and to is_valid_utf8, whatever the row expects.
 */
#include "base/base.h"
#include "base/file_name.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace qm {
namespace {

// The whole text as code points: each valid sequence once, each invalid byte as U+FFFD.
std::u32string decode_all(std::string_view bytes) {
  std::u32string out;
  // Each step moves on by the length decode_utf8_at reports. An invalid byte therefore counts as
  // length 1 and gives one U+FFFD, which is why an overlong or surrogate row expects one U+FFFD
  // per byte.
  for (size_t at = 0; at < bytes.size();) {
    const CodePoint next = decode_utf8_at(bytes, at);
    // Guards the loop's progress: every step must consume at least one byte.
    EXPECT_GE(next.length, 1u);
    out.push_back(next.value);
    at += next.length;
  }
  return out;
}

TEST(DecodeUtf8, ReadsValidSequencesAndReplacesEachInvalidByte) {
  struct Row {
    const char* name;
    std::string bytes;
    std::u32string code_points;
    bool valid;
  } rows[] = {
      {"ascii", "a~\x7F", U"a~\x7F", true},
      {"two bytes", "\xC3\xA9", U"\u00E9", true},
      {"three bytes", "\xE2\x82\xAC", U"\u20AC", true},
      {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF", true},
      {"U+FFFD itself", "\xEF\xBF\xBD", U"\uFFFD", true},
      {"truncated at the end", "a\xE2\x82", U"a\uFFFD\uFFFD", false},
      {"truncated before ascii", "\xE0" "ab", U"\uFFFD" "ab", false},
      {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD", false},
      {"overlong three bytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"lead byte F5", "\xF5\x80", U"\uFFFD\uFFFD", false},
      {"stray continuation", "a\x80" "b", U"a\uFFFD" "b", false},
      {"FE and FF", "\xFE\xFF", U"\uFFFD\uFFFD", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode_all(row.bytes), row.code_points);
    // is_valid_utf8 is false exactly for the rows whose decoding needed a replacement; a real
    // U+FFFD in the text still counts as valid.
    EXPECT_EQ(is_valid_utf8(row.bytes), row.valid);
  }
  // A real U+FFFD is three bytes, so it is not taken for an invalid byte.
  EXPECT_FALSE(decode_utf8_at("\xEF\xBF\xBD", 0).invalid());
  // The same three-byte lead cut to two bytes is invalid, so invalid() marks a replacement made by
  // the decoder, not the value U+FFFD itself.
  EXPECT_TRUE(decode_utf8_at("\xEF\xBF", 0).invalid());
}

// One U+FFFD for each longest start of a well-formed sequence, so a cut sequence is one mark.
TEST(DecodeUtf8, ToValidReplacesEachMaximalSubpartOnce) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string valid;
  } rows[] = {
      {"valid text stays", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"cut three-byte sequence", "\xE2\x82x", "\uFFFDx"},
      {"cut at the end", "a\xF0\x9F\x98", "a\uFFFD"},
      {"stray continuation", "a\x80" "b", "a\uFFFD" "b"},
      {"overlong: each byte", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"surrogate: each byte", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF: each byte", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a bad byte before a good one", "\xE2\x82\xC3\xA9", "\uFFFD\u00E9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Unlike decode_all, a cut-short start of a well-formed sequence, like E2 82 before x or F0 9F
    // 98 at the end, becomes a single U+FFFD. A byte that cannot continue any sequence (overlong,
    // surrogate, above U+10FFFF) is replaced on its own, and a good sequence right after a cut one
    // is kept whole.
    EXPECT_EQ(to_valid_utf8(row.bytes), row.valid);
  }
}

// The rows put the bound on the pixel count, not on each side. 4096x4096 and 16777216x1 are both
// 16777216 pixels and pass, while 4096x4097 is one row more and is refused. The largest sides must
// be refused without their product wrapping round.
TEST(PngSize, ReadsTheHeaderAndBoundsThePixels) {
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    bool oversized;
  } rows[] = {
      {"a small picture", test::png_header(2, 1), std::pair{2u, 1u}, false},
      {"exactly at the bound", test::png_header(4096, 4096), std::pair{4096u, 4096u}, false},
      {"one row past it", test::png_header(4096, 4097), std::pair{4096u, 4097u}, true},
      {"long and thin", test::png_header(16777216, 1), std::pair{16777216u, 1u}, false},
      {"a bomb", test::png_header(20000, 20000), std::pair{20000u, 20000u}, true},
      {"the largest sides (no overflow)", test::png_header(0xFFFFFFFF, 0xFFFFFFFF), std::pair{0xFFFFFFFFu, 0xFFFFFFFFu}, true},
      {"cut before the height", test::png_header(20000, 20000).substr(0, 23), std::nullopt, false},
      {"another chunk first", test::png_header(20000, 20000).replace(12, 4, "tEXt"), std::nullopt, false},
      {"no signature", "GIF89a" + test::png_header(20000, 20000), std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto size = png_size(row.bytes);
    EXPECT_EQ(size.has_value(), row.size.has_value());
    if (size && row.size) {
      EXPECT_EQ(std::pair(size->width, size->height), *row.size);
    }
    // A header that cannot be read gives no size and is never reported oversized, even when the
    // sides written in it are large: cut to 23 bytes, another chunk type written at byte 12, or no
    // PNG signature at the start.
    EXPECT_EQ(is_oversized_png(row.bytes), row.oversized);
  }
}

// Concatenates `piece` `times` times; zero or a negative count gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Names of files written to the user's folders: nothing that makes a name show other than it is, no
// path, and a cut that fits a file system's 255 bytes without splitting what a reader sees as one
// character (the drawer's and Notes' titles hold any script and any emoji).
TEST(FileNameFrom, DropsWhatHidesTheNameAndCutsAtAReadersCharacter) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 18 bytes, one character
  const std::string flag = "\U0001F1EF\U0001F1F5";                           // 8 bytes, one character
  const std::string accented = "e\u0301";                                   // 3 bytes, one character
  struct Row {
    const char* name;
    std::string title;
    std::string file_name;
  } rows[] = {
      {"plain", "Shopping list", "Shopping list"},
      {"a right-to-left override", "\u202Egnp.exe", "gnp.exe"},
      {"every bidi control", "a\u061Cb\u200Ec\u200Fd\u202Ae\u202Bf\u202Cg\u202Dh\u202Ei\u2066j\u2067k\u2068l\u2069m",
       "abcdefghijklm"},
      {"C0, DEL and C1 controls", std::string("a\x01") + "b\x7f" + "c\u0085d\u009Fe\tf\ng", "abcdefg"},
      {"a path", "../../etc/pass\\wd", "etcpasswd"},
      {"dots and spaces in front", "  . .hidden  ", "hidden"},
      {"nothing left", "\u202E\u2066 ..", "Note"},
      {"joined emoji and marks kept", family + " caf" + accented, family + " caf" + accented},
      {"100 ASCII characters kept", repeat("a", 100), repeat("a", 100)},
      {"past 100 characters", repeat("a", 150), repeat("a", 100)},
      {"100 CJK characters", repeat("\u6F22", 100), repeat("\u6F22", 66)},
      {"100 euro signs", repeat("\u20AC", 100), repeat("\u20AC", 66)},
      {"100 emoji", repeat("\U0001F600", 100), repeat("\U0001F600", 50)},
      {"a cut inside a joined emoji", "abcd" + repeat(family, 12), "abcd" + repeat(family, 10)},
      {"a cut inside a flag", "a" + repeat(flag, 30), "a" + repeat(flag, 24)},
      {"a cut between a letter and its mark", "a" + repeat(accented, 60), "a" + repeat(accented, 49)},
      {"a space left at the cut", repeat("x", 99) + " y", repeat("x", 99)},
      {"invalid bytes", "ok\xff\xfe name", "ok name"},
  };
  // The rows fit a cut to at most 100 code points and 200 bytes, moved back to where a reader's
  // character begins. 66 CJK characters are 198 bytes where 67 would be 201, and 50 emoji are
  // exactly 200. Ten 18-byte families after abcd are 184 bytes where eleven would be 202. An a
  // plus 49 letter-and-mark pairs is 99 code points where one more pair would make 101.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The fallback comes back only when nothing is left, as in the row of bidi controls, a space
    // and dots. A space left at the end by the cut is dropped as well.
    const std::string name = file_name_from(row.title, "Note");
    EXPECT_EQ(name, row.file_name);
    EXPECT_LE(name.size(), kFileNameBytes);
    EXPECT_TRUE(is_valid_utf8(name));
  }
}

}  // namespace
}  // namespace qm
