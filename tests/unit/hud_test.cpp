#include "windows/hud.h"

#include <gtest/gtest.h>

namespace qm::hud {
namespace {

TEST(HudPage, TextTravelsPercentEncodedAndSolidWithoutCompositor) {
  EXPECT_EQ(hud_page("a b&c", true), "hud.html#a%20b%26c");
  EXPECT_EQ(hud_page("a b&c", false), "hud.html?solid#a%20b%26c");
  EXPECT_EQ(percent_encode("Zz09-_.~ü"), "Zz09%2D%5F%2E%7E%C3%BC");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(HudOrigin, CentredAndLiftedOnEachMonitor) {
  struct Row {
    const char* name;
    double x, y, w, h, scale;
    Point expected;
  };
  const Row rows[] = {
      {"scale 2 right of another", 1920, 0, 2560, 1440, 2, {2560, 1440 - 344}},
      {"scale 1 at the origin", 0, 0, 1280, 800, 1, {320, 628}},
      {"odd width truncates", 0, 100, 1281, 800, 1, {320, 728}},
      {"fractional scale", 0, 0, 1920, 1080, 1.25, {560, 1080 - 215}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Point p = hud_origin(row.x, row.y, row.w, row.h, row.scale);
    EXPECT_EQ(p.x, row.expected.x);
    EXPECT_EQ(p.y, row.expected.y);
  }
}

TEST(ClipPreviewText, CollapsesWhiteSpaceAndKeeps24Characters) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"runs collapse", "  one\ntwo\tthree    four ", "one two three four"},
      {"thirty letters", std::string(30, 'x'), std::string(24, 'x')},
      {"characters not bytes", "äöüäöüäöüäöüäöüäöüäöüäöüäöü", "äöüäöüäöüäöüäöüäöüäöüäöü"},
      {"no-break space is white space", "a\xC2\xA0\xC2\xA0" "b", "a b"},
      {"only white space", " \n\t ", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(clip_preview_text(row.text), row.expected);
  }
}

}  // namespace
}  // namespace qm::hud
