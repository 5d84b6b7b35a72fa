// The rules the Wayland watch reads offers by; the watch itself runs under sway in
// tests/desktop/capture_wayland_test.sh.
#include <gtest/gtest.h>

#include "clipboard/capture.h"

namespace qm::capture {
namespace {

TEST(WaylandUriList, OnlyLocalFileUrlsGivePaths) {
  struct Row {
    const char* name;
    const char* line;
    std::optional<std::string> path;
  } rows[] = {
      {"no host", "file:///home/u/a%20b.txt", "/home/u/a b.txt"},
      {"localhost", "file://localhost/home/u/a%20b.txt", "/home/u/a b.txt"},
      {"white space around", "  file:///tmp/x\r", "/tmp/x"},
      {"query and fragment dropped", "file:///a%2Fb?x#y", "/a/b"},
      {"another host", "file://example.org/home/u/a.txt", std::nullopt},
      {"comment", "# file:///home/u/a.txt", std::nullopt},
      {"web address", "https://example.org/a.txt", std::nullopt},
      {"capital scheme", "FILE:///tmp/x", std::nullopt},
      {"scheme alone", "file://", "/"},
      {"too short", "file:/", std::nullopt},
      {"space inside", "file:///tmp/a b", "/tmp/a b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(uri_list_line_to_path(row.line), row.path);
  }
}

// The choice follows a fixed ranking, not the order offered: UTF8_STRING, then
// text/plain;charset=utf-8, then text/plain, with TEXT still taken when nothing better is offered.
// No text type gives nullopt.
TEST(WaylandTextType, PreferenceOrderDecidesNotTheOffersOrder) {
  struct Row {
    const char* name;
    std::vector<std::string> types;
    std::optional<std::string> chosen;
  } rows[] = {
      {"utf8 string before plain", {"text/plain", "UTF8_STRING"}, "UTF8_STRING"},
      // GTK 3 answers the charset type with CR LF line ends on X11, UTF8_STRING with the text itself.
      {"utf8 string before the charset type", {"STRING", "text/plain;charset=utf-8", "UTF8_STRING"}, "UTF8_STRING"},
      // Qt and GTK 4 on Wayland: no UTF8_STRING.
      {"charset type before plain", {"text/plain", "text/plain;charset=utf-8"}, "text/plain;charset=utf-8"},
      {"plain before string", {"TEXT", "STRING", "text/plain"}, "text/plain"},
      {"text last", {"image/png", "TEXT"}, "TEXT"},
      {"no text", {"image/png", "text/uri-list"}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(choose_text_type(row.types), row.chosen);
  }
}

// Files come only from text/uri-list, not the GNOME copied-files type, and a picture only from
// exactly image/png, not JPEG. The password hint sets concealed alongside the other kinds.
TEST(WaylandOfferKinds, OnlyUriListAndExactPng) {
  auto kinds = wayland_offer_kinds({"x-special/gnome-copied-files", "image/jpeg", "text/plain"});
  EXPECT_FALSE(kinds.files);
  EXPECT_FALSE(kinds.picture);
  kinds = wayland_offer_kinds({"text/uri-list", "image/png", std::string(kPasswordHint)});
  EXPECT_TRUE(kinds.files);
  EXPECT_TRUE(kinds.picture);
  EXPECT_TRUE(kinds.concealed);
}

}  // namespace
}  // namespace qm::capture
