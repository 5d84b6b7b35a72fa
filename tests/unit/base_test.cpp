#include "app/base.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm {
namespace {

// The whole text as code points: each valid sequence once, each invalid byte as U+FFFD.
std::u32string decode_all(std::string_view bytes) {
  std::u32string out;
  for (size_t at = 0; at < bytes.size();) {
    const CodePoint next = decode_utf8_at(bytes, at);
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
    EXPECT_EQ(is_valid_utf8(row.bytes), row.valid);
  }
  // A real U+FFFD is three bytes, so it is not taken for an invalid byte.
  EXPECT_FALSE(decode_utf8_at("\xEF\xBF\xBD", 0).invalid());
  EXPECT_TRUE(decode_utf8_at("\xEF\xBF", 0).invalid());
}

}  // namespace
}  // namespace qm
