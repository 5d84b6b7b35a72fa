// Routines: tracking links cleaned on copy, one-time codes armed to burn, and rule offers from chores
// done by hand, against the real host.
#include <map>
#include <ranges>

#include "host_process.h"
#include "tracking_links.h"

namespace qm::host_test {
namespace {

Json row_of(HostProcess& host, const std::string& id) {
  for (const auto& row : host.result("page", {{"query", ""}, {"limit", 200}}))
    if (row["id"] == id) return row;
  return nullptr;
}

Json set_setting(std::string_view key, Json value) { return {{"key", key}, {"value", std::move(value)}}; }

struct LinkCase {
  const char* name;
  std::string text;
  std::optional<std::string> cleaned;  // nothing: left as it is
};

TEST(TrackingLinks, OnlyTrackingParametersLeaveALink) {
  const LinkCase cases[] = {
      {"utm pair", "https://example.com/a?utm_source=x&utm_medium=y", "https://example.com/a"},
      {"the rest keeps its order", "https://shop.example/p?b=2&utm_campaign=z&a=1&fbclid=abc",
       "https://shop.example/p?b=2&a=1"},
      {"fragment stays", "https://example.com/doc?gclid=1&page=3#Part-2?x=1", "https://example.com/doc?page=3#Part-2?x=1"},
      {"names in any case", "HTTP://Example.com/?UTM_Source=a&MsClkId=b&Q=1", "HTTP://Example.com/?Q=1"},
      {"white space around stays", "  https://example.com/?igshid=1\n", "  https://example.com/\n"},
      {"values stay encoded", "https://example.com/s?q=a%20b+c&_hsenc=p2&next=%2Fx%3Fy%3D1",
       "https://example.com/s?q=a%20b+c&next=%2Fx%3Fy%3D1"},
      {"name without a value", "https://example.com/?fbclid&x", "https://example.com/?x"},
      {"empty parts go too", "https://example.com/?a=1&&utm_id=4&", "https://example.com/?a=1"},
      {"no tracking", "https://example.com/watch?v=abc&t=10", std::nullopt},
      {"look-alike names", "https://example.com/?utm_=1&utm=2&fbclid_x=3&xgclid=4", std::nullopt},
      {"query inside the fragment", "https://app.example/#/route?utm_source=x", std::nullopt},
      {"no query", "https://example.com/utm_source=x", std::nullopt},
      {"not a web link", "ftp://example.com/?utm_source=x", std::nullopt},
      {"no host", "https://?utm_source=x", std::nullopt},
      {"words around a link", "see https://example.com/?utm_source=x", std::nullopt},
      {"two links", "https://a.example/?utm_source=x https://b.example/", std::nullopt},
      {"plain text", "utm_source=x&fbclid=y", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host_side::clean_tracking_url(row.text), row.cleaned);
  }
}

TEST(HostRoutines, CopiedLinksLoseTrackingOnlyWhenAsked) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string dirty = "https://news.example/story?id=7&utm_source=mail&fbclid=Iw#top";
  const std::string off = host.result("copied", {{"text", dirty}})["id"];
  EXPECT_EQ(host.result("content", {{"id", off}}), dirty);

  host.result("setSetting", set_setting("cleanTrackingURLs", true));
  const std::string clean = host.result("copied", {{"text", "https://news.example/story?id=7#top"}})["id"];
  // The cleaned copy is the clean link copied again, not a new clip.
  EXPECT_EQ(host.result("copied", {{"text", dirty}})["id"], clean);
  EXPECT_EQ(row_of(host, clean)["copyCount"], 2);
  EXPECT_EQ(host.result("content", {{"id", off}}), dirty);  // what was stored before stays

  const std::string words = "read https://news.example/?utm_source=x";
  const std::string kept = host.result("copied", {{"text", words}})["id"];
  EXPECT_EQ(host.result("content", {{"id", kept}}), words);
  const std::string path = "/tmp/a?utm_source=x";
  const std::string file = host.result("copied", {{"text", path}, {"files", {path}}})["id"];
  EXPECT_EQ(host.result("content", {{"id", file}}), path);
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostRoutines, OneTimeCodesAreArmedToBurnAfterOnePaste) {
  const std::pair<std::string, bool> cases[] = {
      {"4821", true},           {"12345678", true},  {"  004217\n", true}, {"123", false},
      {"123456789", false},     {"123 456", false},  {"12-34", false},     {"a12345", false},
      {"\uFF11\uFF12\uFF13\uFF14", false},  // full-width digits
      {"-1234", false},
  };
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  host.result("setSetting", set_setting("routineOtpBurn", true));
  for (const auto& [text, arms] : cases) {
    SCOPED_TRACE(text);
    auto reply = host.call("copied", {{"text", text}});
    const std::string id = reply.message["result"]["id"];
    const std::vector<std::string> pushes =
        arms ? std::vector<std::string>{"clipsChanged", "codeArmed"} : std::vector<std::string>{"clipsChanged"};
    EXPECT_EQ(push_names(reply.before), pushes);
    EXPECT_EQ(row_of(host, id).value("burn", false), arms);
  }
  const std::string code = host.result("copied", {{"text", "909090"}})["id"];
  EXPECT_EQ(host.result("use", {{"id", code}}), Json({{"text", "909090"}}));
  EXPECT_EQ(row_of(host, code), nullptr);

  host.result("setSetting", set_setting("routineOtpBurn", false));
  auto unarmed = host.call("copied", {{"text", "271828"}});
  EXPECT_EQ(push_names(unarmed.before), std::vector<std::string>{"clipsChanged"});
  EXPECT_FALSE(row_of(host, unarmed.message["result"]["id"]).contains("burn"));
  EXPECT_EQ(host.finish().status, 0);
}

// One chore done by hand on a clip: `method` is "delete", "pin", "addToLabel" or "createLabel".
struct Chore {
  std::string method;
  std::string app = "Slack";
  std::string label = "";
  bool by_hand = true;    // delete only
  bool same_clip = false;  // on the clip of the chore before, not a new one
};

std::vector<Chore> repeat(const Chore& chore, int n) { return std::vector<Chore>(static_cast<std::size_t>(n), chore); }
std::vector<Chore> operator+(std::vector<Chore> a, const std::vector<Chore>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The offer the drawer draws and drafts a rule from.
Json rule_offer(std::string action, std::string app, std::string label) {
  const std::map<std::string, std::string> names = {{"skip", "Skip"}, {"pin", "Pin"}, {"label", "Label"}};
  Json rule = {
      {"id", ""},
      {"name", names.at(action) + " clips from " + app},
      {"enabled", true},
      {"sourceContains", app},
      {"type", ""},
      {"textContains", ""},
      {"minLen", 0},
      {"maxLen", 0},
      {"pattern", ""},
      {"skip", action == "skip"},
      {"stripTrackers", false},
      {"pin", action == "pin"},
      {"burn", false},
      {"stopAfterMatch", false},
      {"compressImage", false},
      {"transform", ""},
      {"addToLabel", label},
      {"extract", ""},
      {"expireMinutes", 0},
  };
  return {{"kind", "rule"}, {"action", action}, {"app", app}, {"label", label}, {"count", 5}, {"rule", rule}};
}

// Copies a clip for each chore and does it, as the drawer does.
class Scene {
 public:
  explicit Scene(HostProcess& host) : host_(host) {}

  // The pushes that came with the chore's reply.
  std::vector<std::string> run(const Chore& chore) {
    if (!chore.same_clip) {
      Json copy = {{"text", "clip " + std::to_string(++copies_)}};
      if (!chore.app.empty()) copy["source"] = chore.app;
      clip_ = host_.result("copied", copy)["id"];
    }
    HostProcess::Reply reply;
    if (chore.method == "delete") {
      reply = host_.call("delete", {{"ids", {clip_}}, {"byHand", chore.by_hand}});
    } else if (chore.method == "pin") {
      reply = host_.call("pin", {{"id", clip_}, {"on", true}});
    } else if (chore.method == "createLabel") {
      reply = host_.call("createLabel", {{"name", chore.label}, {"clipId", clip_}});
      labels_[chore.label] = reply.message["result"]["id"];
    } else {
      if (!labels_.contains(chore.label)) labels_[chore.label] = host_.result("createLabel", {{"name", chore.label}})["id"];
      reply = host_.call("addToLabel", {{"labelId", labels_[chore.label]}, {"clipId", clip_}});
    }
    EXPECT_TRUE(reply.message.contains("result")) << chore.method << ": " << reply.message;
    return push_names(reply.before);
  }

 private:
  HostProcess& host_;
  int copies_ = 0;
  std::string clip_;
  std::map<std::string, std::string> labels_;
};

struct OfferCase {
  const char* name;
  std::vector<Json> settings;
  std::vector<Chore> chores;
  int offer_at;  // the chore whose reply pushes `nudge`; -1: none
  Json offer;
};

TEST(HostRoutines, FiveChoresByHandFromOneAppOfferARule) {
  const Chore deleted{.method = "delete"};
  const Chore pinned{.method = "pin"};
  const Chore filed{.method = "addToLabel", .label = "Work"};
  const OfferCase cases[] = {
      {"deletes", {}, repeat(deleted, 5), 4, rule_offer("skip", "Slack", "")},
      {"pins", {}, repeat(pinned, 5), 4, rule_offer("pin", "Slack", "")},
      {"filings", {}, repeat(filed, 5), 4, rule_offer("label", "Slack", "Work")},
      {"a label made from a clip's menu files it",
       {}, std::vector<Chore>{{.method = "createLabel", .label = "Work"}} + repeat(filed, 4), 4,
       rule_offer("label", "Slack", "Work")},
      {"other apps in between", {},
       repeat(deleted, 2) + repeat({.method = "delete", .app = "Mail"}, 4) + repeat(deleted, 3), 8,
       rule_offer("skip", "Slack", "")},
      {"an app in any case", {}, repeat(deleted, 4) + repeat({.method = "delete", .app = "SLACK"}, 1), 4,
       rule_offer("skip", "SLACK", "")},
      {"offered once", {}, repeat(deleted, 10), 4, rule_offer("skip", "Slack", "")},
      {"four are not enough", {}, repeat(deleted, 4), -1, nullptr},
      {"setting off", {set_setting("routineRuleNudge", false)}, repeat(deleted, 5), -1, nullptr},
      {"apps do not add up", {}, repeat(deleted, 3) + repeat({.method = "delete", .app = "Mail"}, 2), -1, nullptr},
      {"chores do not add up", {}, repeat(deleted, 3) + repeat(pinned, 2), -1, nullptr},
      {"labels do not add up", {}, repeat(filed, 3) + repeat({.method = "addToLabel", .label = "Home"}, 2), -1,
       nullptr},
      {"deletes not by hand", {}, repeat({.method = "delete", .by_hand = false}, 5), -1, nullptr},
      {"clips from no app", {}, repeat({.method = "delete", .app = ""}, 5), -1, nullptr},
      {"a pinned clip pinned again", {}, repeat(pinned, 1) + repeat({.method = "pin", .same_clip = true}, 4), -1,
       nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    for (const auto& setting : row.settings) host.result("setSetting", setting);
    Scene scene(host);
    std::vector<int> nudged;
    for (int i = 0; i < static_cast<int>(row.chores.size()); ++i)
      if (std::ranges::count(scene.run(row.chores[static_cast<std::size_t>(i)]), "nudge") > 0) nudged.push_back(i);
    EXPECT_EQ(nudged, row.offer_at < 0 ? std::vector<int>{} : std::vector<int>{row.offer_at});
    EXPECT_EQ(host.result("takeNudge"), row.offer);
    EXPECT_EQ(host.result("takeNudge"), nullptr);
    Exit exit = host.finish();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.log, "");
  }
}

}  // namespace
}  // namespace qm::host_test
