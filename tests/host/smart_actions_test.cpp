// What a picture's text offers to act on, and the targets the shell's open_url must accept.
#include <fstream>

#include "host_process.h"

namespace qm::host_test {
namespace {

namespace fs = std::filesystem;

// Only these forms open (the shell's open_url): a web page, a bare mail address, 7 to 16 digits with an
// optional leading "+".
bool opens(const std::string& target) {
  // Only called after the matching starts_with check, so the prefix always fits and substr never
  // throws.
  auto rest = [&](std::string_view prefix) { return std::string_view(target).substr(prefix.size()); };
  // A web link passes as long as it holds no space; percent-encoded text such as the map search
  // target passes.
  if (target.starts_with("https://") || target.starts_with("http://")) return target.find(' ') == std::string::npos;
  // Whatever follows "mailto:" must hold none of '?', '<', '>' or a space, so a bare address
  // passes and a query part does not.
  if (target.starts_with("mailto:")) return rest("mailto:").find_first_of("?<> ") == std::string_view::npos;
  if (target.starts_with("tel:")) {
    auto digits = rest("tel:");
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // After one optional '+', the rest must be 7 to 15 ASCII digits; "tel:+15550100199" leaves 11
    // digits and passes.
    return digits.size() >= 7 && digits.size() <= 15 &&
           std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

// Each text goes to smartActions and the whole answer must match exactly, in order, including a
// null target and the iso and timed fields for dates.
TEST(SmartActions, EachKindGetsATargetOpenUrlTakes) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const struct {
    const char* text;
    Json want;  // [{kind, value, target, iso?, timed?}]
  } cases[] = {
      {"Call +1 555-010-0199 today",
       {{{"kind", "phone"}, {"value", "+1 555-010-0199"}, {"target", "tel:+15550100199"}}}},
      {"(030) 1234 5678", {{{"kind", "phone"}, {"value", "(030) 1234 5678"}, {"target", "tel:03012345678"}}}},
      {"Write to Ann.Lee+x@mail.example.org.",
       {{{"kind", "email"}, {"value", "Ann.Lee+x@mail.example.org"}, {"target", "mailto:Ann.Lee+x@mail.example.org"}}}},
      {"See HTTPS://X.ORG/Path?q=1, then",
       {{{"kind", "link"}, {"value", "HTTPS://X.ORG/Path?q=1"}, {"target", "https://X.ORG/Path?q=1"}}}},
      {"www.example.com/a", {{{"kind", "link"}, {"value", "www.example.com/a"}, {"target", "https://www.example.com/a"}}}},
      {"Due 2025-03-14", {{{"kind", "date"}, {"value", "2025-03-14"}, {"target", nullptr}, {"iso", "2025-03-14"},
                           {"timed", false}}}},
      {"Meet on March 5, 2025 at 3:30 pm",
       {{{"kind", "date"}, {"value", "March 5, 2025 at 3:30 pm"}, {"target", nullptr}, {"iso", "2025-03-05T15:30"},
         {"timed", true}}}},
      {"from 14 Feb 2024 09:05", {{{"kind", "date"}, {"value", "14 Feb 2024 09:05"}, {"target", nullptr},
                                   {"iso", "2024-02-14T09:05"}, {"timed", true}}}},
      {"Ship to 1600 Pennsylvania Avenue NW, Washington, DC 20500 now",
       {{{"kind", "address"}, {"value", "1600 Pennsylvania Avenue NW, Washington, DC 20500"},
         {"target", "https://www.openstreetmap.org/search?query=1600%20Pennsylvania%20Avenue%20NW%2C%20Washington%2C%20DC%2020500"}}}},
      // Not a phone: a date, a bare order number, the digits of a link; not a date: the 30th of February.
      {"Order 12345678 on 2024-01-15, https://x.org/5550100199 2023-02-30",
       {{{"kind", "date"}, {"value", "2024-01-15"}, {"target", nullptr}, {"iso", "2024-01-15"}, {"timed", false}},
        {{"kind", "link"}, {"value", "https://x.org/5550100199"}, {"target", "https://x.org/5550100199"}}}},
      {"plain words, nothing to do", Json::array()},
  };
  for (const auto& c : cases) {
    // Puts the case's text into any failure message so the failing input can be seen.
    SCOPED_TRACE(c.text);
    Json got = host.result("smartActions", {{"text", c.text}});
    EXPECT_EQ(got, c.want) << got.dump();
    // Dates carry a null target and are skipped; every string target must be one that opens()
    // accepts.
    for (const auto& item : got) {
      if (item["target"].is_string()) {
        EXPECT_TRUE(opens(item["target"])) << item.dump();
      }
    }
  }
  // A zero exit status means the host ended cleanly after all the requests.
  EXPECT_EQ(host.finish().status, 0);
}

// A copied picture with no stored text answers null, which is not the same as an empty list of
// actions.
TEST(SmartActions, AskedByIdAPictureHasNoneUntilItsTextIsStored) {
  TempDir dir;
  const fs::path incoming = dir.path() / "incoming" / "1-1.png";
  fs::create_directories(incoming.parent_path());
  // The explicit length writes exactly the 8 signature bytes, followed by a few bytes of content.
  std::ofstream(incoming, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "pixels";
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string id =
      host.result("copiedPicture", {{"path", incoming.string()}, {"width", 10}, {"height", 10}})["id"];
  EXPECT_EQ(host.result("smartActions", {{"id", id}}), nullptr);
  // Once text is stored for the id, smartActions on that id reads it and finds the mail address on
  // its second line.
  host.result("pictureText", {{"id", id}, {"text", "Invoice\nmail billing@example.com"}});
  EXPECT_EQ(host.result("smartActions", {{"id", id}}),
            Json({{{"kind", "email"}, {"value", "billing@example.com"}, {"target", "mailto:billing@example.com"}}}));
  EXPECT_EQ(host.finish().status, 0);
}

// A picture the shell never reports must not stay first in every answer: each id is offered once per run.
TEST(PicturesToRead, OffersEachPictureOncePerRun) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  std::vector<std::string> ids;
  // The different trailing bytes give the two files different contents.
  for (const char* pixels : {"first", "second"}) {
    const fs::path incoming = dir.path() / "incoming" / (std::string(pixels) + ".png");
    fs::create_directories(incoming.parent_path());
    std::ofstream(incoming, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << pixels;
    ids.push_back(host.result("copiedPicture", {{"path", incoming.string()}, {"width", 10}, {"height", 10}})["id"]);
  }
  // The picture copied last is offered first, then the earlier one, then nothing, because each id
  // is handed out only once in this run.
  EXPECT_EQ(host.result("picturesToRead", {{"limit", 1}}), Json({ids[1]}));
  EXPECT_EQ(host.result("picturesToRead", {{"limit", 1}}), Json({ids[0]}));
  EXPECT_EQ(host.result("picturesToRead", {{"limit", 1}}), Json::array());
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
