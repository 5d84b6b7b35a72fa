// The storage answer and the three limits: what they trim, when, and that limitImpact counts exactly that.
#include <sqlite3.h>

#include <fstream>
#include <set>

#include "host_process.h"

namespace qm::host_test {
namespace {

namespace fs = std::filesystem;

// The eight leading bytes are given with an explicit length so that all of them are written;
// copy_picture adds a number to make each file's content differ.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels the host never decodes";
// One day is 86,400,000 ms; the LL keeps the product in 64 bits.
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

// Milliseconds since the epoch from the wall clock, which is the base backdate writes into
// copied_ms.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string copy(HostProcess& host, const std::string& text) {
  return host.result("copied", {{"text", text}})["id"].get<std::string>();
}

// Writes a picture file under data/incoming, reports it to the host as 2 by 1, then deletes the
// file; later checks look for the host's own copy at items/<id>.png, so the host must hold that
// copy by the time it answers.
std::string copy_picture(HostProcess& host, const fs::path& data, int n) {
  const fs::path incoming = data / "incoming" / (std::to_string(n) + ".png");
  fs::create_directories(incoming.parent_path());
  std::ofstream(incoming, std::ios::binary) << kPng << n;
  auto id = host.result("copiedPicture", {{"path", incoming.string()}, {"width", 2}, {"height", 1}})["id"];
  fs::remove(incoming);
  return id.get<std::string>();
}

// Fetches up to 500 clips, which is enough for the largest count here (152); as a set it drops
// order and duplicates.
std::set<std::string> previews(HostProcess& host) {
  std::set<std::string> seen;
  for (const auto& row : host.result("page", {{"query", ""}, {"limit", 500}})) seen.insert(row["preview"].get<std::string>());
  return seen;
}

std::size_t clip_count(HostProcess& host) { return host.result("page", {{"query", ""}, {"limit", 500}}).size(); }

// Counts how many pushes with this name arrived before the reply.
int pushes(const HostProcess::Reply& reply, std::string_view name) {
  return static_cast<int>(std::ranges::count(push_names(reply.before), name));
}

// Writes a clip's copy time as if it had been copied `ago_ms` before now, as time passing would.
void backdate(const fs::path& data, const std::string& text, std::int64_t ago_ms) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((data / "quillmoor.db").c_str(), &raw), SQLITE_OK);
  Owned<sqlite3, sqlite3_close> db(raw);
  // The host keeps the database open while this runs, so a locked database is retried for up to
  // 5000 ms.
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "UPDATE clips SET copied_ms = ? WHERE text = ?", -1, &statement, nullptr), SQLITE_OK);
  sqlite3_bind_int64(statement, 1, now_ms() - ago_ms);
  sqlite3_bind_text(statement, 2, text.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  // The update matches rows by text, so each text must be unique; exactly one changed row confirms
  // that.
  EXPECT_EQ(sqlite3_changes(raw), 1) << text;
  sqlite3_finalize(statement);
}

TEST(HostStorage, MaxItemsTrimsTheOldestUnpinnedClipsAndTheirFiles) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // Both pictures are copied before the texts, so they are the oldest clips.
  const std::string pinned_picture = copy_picture(host, dir.path(), 1);
  const std::string old_picture = copy_picture(host, dir.path(), 2);
  std::vector<std::string> ids;
  // 150 texts, "clip 0" to "clip 149", make 152 clips in all.
  for (int i = 0; i < 150; ++i) ids.push_back(copy(host, "clip " + std::to_string(i)));
  host.result("pin", {{"id", pinned_picture}, {"on", true}});
  host.result("pin", {{"id", ids[5]}, {"on", true}});
  // The snippet lets the test check later that trimming leaves snippets alone.
  host.result("saveSnippet", {{"name", "Sign-off"}, {"keyword", ""}, {"group", ""}, {"body", "Best, Ann"}});
  // Unpinned: the old picture and 149 texts. At most 100 leaves out the 50 oldest.
  EXPECT_EQ(host.result("limitImpact", {{"key", "maxItems"}, {"value", 100}}), 50);
  // 0 means no limit, and 1000 is above the count, so neither would remove anything.
  EXPECT_EQ(host.result("limitImpact", {{"key", "maxItems"}, {"value", 0}}), 0);
  EXPECT_EQ(host.result("limitImpact", {{"key", "maxItems"}, {"value", 1000}}), 0);
  EXPECT_EQ(clip_count(host), 152u) << "limitImpact deletes nothing";

  auto set = host.call("setLimit", {{"key", "maxItems"}, {"value", 100}});
  EXPECT_TRUE(set.message.contains("result")) << set.message;
  EXPECT_EQ(pushes(set, "clipsChanged"), 1);
  // 102 is the 100 newest unpinned clips plus the 2 pinned ones.
  EXPECT_EQ(clip_count(host), 102u);
  auto kept = previews(host);
  EXPECT_TRUE(kept.contains("clip 5")) << "pinned";
  // The 50 oldest unpinned clips are the old picture and clips 0 to 49 without clip 5, which is 1
  // + 49 = 50, so clip 49 goes and clip 50 stays.
  EXPECT_FALSE(kept.contains("clip 49"));
  EXPECT_TRUE(kept.contains("clip 50"));
  EXPECT_TRUE(fs::exists(dir.path() / "items" / (pinned_picture + ".png")));
  // Trimming a picture also deletes its file, but the pinned picture's file remains.
  EXPECT_FALSE(fs::exists(dir.path() / "items" / (old_picture + ".png")));
  EXPECT_EQ(host.result("snippets", {{"query", ""}})[0]["rows"].size(), 1u);
  EXPECT_EQ(host.result("settings")["limits"], Json({{"retentionDays", 0}, {"maxItems", 100}, {"storageCapMB", 0}}));
  EXPECT_EQ(host.result("storage")["labels"]["maxItems"], "100");

  // Each stored copy trims the oldest again.
  copy(host, "one more");
  // The count stays at 102 because clip 50, now the oldest unpinned clip, makes room for the new
  // copy.
  EXPECT_EQ(clip_count(host), 102u);
  kept = previews(host);
  EXPECT_FALSE(kept.contains("clip 50"));
  EXPECT_TRUE(kept.contains("one more"));

  struct Case {
    const char* name;
    Json params;
  };
  // Each row must be refused by both limitImpact and setLimit.
  const Case refused[] = {
      {"unknown key", {{"key", "maxClipsEver"}, {"value", 10}}},
      {"below the range", {{"key", "maxItems"}, {"value", 5}}},
      {"above the range", {{"key", "retentionDays"}, {"value", 100000}}},
      {"not whole", {{"key", "retentionDays"}, {"value", 2.5}}},
      {"negative", {{"key", "storageCapMB"}, {"value", -1}}},
      {"a text", {{"key", "storageCapMB"}, {"value", "500"}}},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(host.error("limitImpact", row.params).empty());
    EXPECT_FALSE(host.error("setLimit", row.params).empty());
  }
  // The refusals left the stored maxItems unchanged.
  EXPECT_EQ(host.result("settings")["limits"]["maxItems"], 100);
  EXPECT_EQ(host.finish().status, 0);
}

// A trim of thousands goes in batches between the worker's requests: setLimit answers after the first,
// a copy sent right behind it is stored before the trim ends, and `clipsChanged` says the end once.
TEST(HostStorage, ALargeTrimLetsACopyInBetweenItsBatches) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  constexpr int kClips = 3000;
  std::uint64_t id = 1;
  // Sends 500 copies at a time and waits for all of their replies before sending the next batch.
  for (int sent = 0; sent < kClips;) {
    const std::uint64_t first = id;
    for (int i = 0; i < 500; ++i, ++sent)
      host.send(request_line(id++, "copied", {{"text", "old clip " + std::to_string(sent)}}));
    for (std::uint64_t at = first; at < id; ++at) ASSERT_TRUE(host.await_reply(at).message.contains("result"));
  }
  // The ids continue from the copy counter, so each reply can be matched to its request.
  const std::uint64_t set = id++, copied = id++;
  // Both requests go out before anything is read, so the copy waits in line behind setLimit.
  host.send(request_line(set, "setLimit", {{"key", "maxItems"}, {"value", 10}}));
  host.send(request_line(copied, "copied", {{"text", "copied during the trim"}}));
  // What came, in order: "reply" for an answer, the name of a push.
  std::vector<std::string> order;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // Lines that carry an id are replies; any other line is a push, named by its event; returns
  // false once the deadline passes with no line.
  auto read_one = [&] {
    auto line = host.read_line(deadline);
    if (!line) return false;
    if (line->contains("id")) {
      EXPECT_TRUE(line->contains("result")) << *line;
      order.push_back((*line)["id"] == set ? "setLimit" : "copied");
    } else {
      order.push_back((*line)["event"].get<std::string>());
    }
    return true;
  };
  while (std::ranges::count(order, "copied") == 0 && read_one()) {
  }
  // The trim's own end, after the copy's answer.
  while (std::ranges::count(order, "clipsChanged") < 2 && read_one()) {
  }
  // Expected order: setLimit answers, one clipsChanged arrives before the copy's answer, and a
  // second clipsChanged closes the trim.
  EXPECT_EQ(order, (std::vector<std::string>{"setLimit", "clipsChanged", "copied", "clipsChanged"}));
  // The copy sent during the trim is the newest clip, so it is among the 10 that are kept.
  EXPECT_EQ(clip_count(host), 10u);
  EXPECT_TRUE(previews(host).contains("copied during the trim"));
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostStorage, RetentionTrimsByTheTimer) {
  TempDir dir;
  // The held clock moves only when advanceClock is sent.
  HostProcess host(HostProcess::data_dir_args(dir.path()), {"QUILLMOOR_HOST_CLOCK=held"});
  for (const char* text : {"three days old", "pinned and old", "a day old", "fresh"}) copy(host, text);
  backdate(dir.path(), "three days old", 3 * kDayMs);
  // One second older than "three days old", so only the pin keeps it.
  backdate(dir.path(), "pinned and old", 3 * kDayMs + 1000);
  backdate(dir.path(), "a day old", kDayMs);
  // The query matches the one clip with "pinned" in its text, which then gets pinned.
  for (const auto& row : host.result("page", {{"query", "pinned"}}))
    host.result("pin", {{"id", row["id"]}, {"on", true}});

  // With 2 days as the limit, "three days old" is the only unpinned clip that is too old.
  EXPECT_EQ(host.result("limitImpact", {{"key", "retentionDays"}, {"value", 2}}), 1);
  EXPECT_EQ(pushes(host.call("setLimit", {{"key", "retentionDays"}, {"value", 2}}), "clipsChanged"), 1);
  EXPECT_EQ(previews(host), (std::set<std::string>{"pinned and old", "a day old", "fresh"}));

  // Time passes: the day-old clip is now past two days. The timer finds it without any request.
  backdate(dir.path(), "a day old", 2 * kDayMs + 60 * 1000);
  // No trim after 30 held minutes and one after 60, so the timer falls due in between.
  auto early = host.call("advanceClock", {{"ms", 30 * 60 * 1000}});
  EXPECT_EQ(pushes(early, "clipsChanged"), 0) << "the worker sleeps until the timer is due";
  auto due = host.call("advanceClock", {{"ms", 30 * 60 * 1000}});
  EXPECT_EQ(pushes(due, "clipsChanged"), 1);
  EXPECT_EQ(previews(host), (std::set<std::string>{"pinned and old", "fresh"}));
  EXPECT_EQ(host.result("storage")["labels"]["retentionDays"], "2 days");
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostStorage, OneByteReadsInTheSingular) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  copy(host, "x");
  // The size label uses the singular for 1 byte and the plural for 2.
  EXPECT_EQ(host.result("storage")["buckets"][0]["size"], "1 byte");
  copy(host, "y");
  EXPECT_EQ(host.result("storage")["buckets"][0]["size"], "2 bytes");
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostStorage, StorageCapKeepsTheNewestThatFit) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // An empty store reports no clips and no buckets.
  Json empty = host.result("storage");
  EXPECT_EQ(empty["clips"], 0);
  EXPECT_EQ(empty["buckets"], Json::array());
  copy(host, std::string(1023, 'x'));
  Json one = host.result("storage");
  ASSERT_EQ(one["buckets"].size(), 1u);
  // The 1023-byte clip stays below 1024 and shows the thousands separator in "1,023 bytes".
  EXPECT_EQ(one["buckets"][0], Json({{"type", "text"}, {"count", 1}, {"bytes", 1023}, {"size", "1,023 bytes"}}));
  EXPECT_GE(one["diskBytes"].get<std::int64_t>(), 1023);
  // otherBytes is diskBytes minus the bytes counted in the buckets.
  EXPECT_EQ(one["otherBytes"], one["diskBytes"].get<std::int64_t>() - 1023);
  EXPECT_EQ(one["labels"], Json({{"retentionDays", "Forever"}, {"maxItems", "No limit"}, {"storageCapMB", "No limit"}}));

  // Every preset is a value setLimit takes.
  Json choices = host.result("limitChoices");
  // Each preset must be 0 or inside the reported range; with only one fresh 1,023-byte clip
  // stored, none of them trims anything.
  for (const auto& [key, range] : one["ranges"].items()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(choices[key].is_array());
    for (const auto& preset : choices[key]) {
      const auto value = preset["value"].get<std::int64_t>();
      EXPECT_TRUE(value == 0 || (value >= range[0].get<std::int64_t>() && value <= range[1].get<std::int64_t>()));
      EXPECT_TRUE(preset["label"].is_string());
      EXPECT_EQ(host.result("limitImpact", {{"key", key}, {"value", value}}), 0);
    }
  }

  constexpr std::size_t kMegabyte = 1024 * 1024;
  // Twelve clips of 1 MiB each, filled with 'a' through 'l'.
  for (char c = 'a'; c < 'a' + 12; ++c) copy(host, std::string(kMegabyte, c));
  // The page's last row is the oldest clip, the 1,023-byte one.
  const std::string pinned = host.result("page", {{"query", ""}, {"limit", 500}}).back()["id"];
  host.result("pin", {{"id", pinned}, {"on", true}});  // the 1,023 bytes: outside the cap
  // Twelve unpinned megabytes under a cap of ten: the two oldest go.
  EXPECT_EQ(host.result("limitImpact", {{"key", "storageCapMB"}, {"value", 10}}), 2);
  EXPECT_EQ(pushes(host.call("setLimit", {{"key", "storageCapMB"}, {"value", 10}}), "clipsChanged"), 1);
  Json after = host.result("storage");
  // 11 is the 10 clips of 1 MiB under the cap plus the pinned clip.
  EXPECT_EQ(after["clips"], 11);
  EXPECT_EQ(after["buckets"][0]["bytes"], 10 * kMegabyte + 1023);
  EXPECT_EQ(after["labels"]["storageCapMB"], "10 MB");
  auto kept = previews(host);
  // The 'a' and 'b' clips are the two oldest and are gone; exactly one preview starts with 'c'.
  EXPECT_EQ(std::ranges::count_if(kept, [](const std::string& p) { return p.starts_with("a") || p.starts_with("b"); }), 0);
  EXPECT_EQ(std::ranges::count_if(kept, [](const std::string& p) { return p.starts_with("c"); }), 1);
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
