// Picture clips: only a PNG the shell left in <data>/incoming/ is taken, and it is copied before the answer.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "host_process.h"
#include "pictures.h"

namespace qm::host_test {
namespace {

namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "not really pixels, but the host never decodes them";

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A picture the disk takes only part of leaves no file behind: items/ would keep it with no clip.
TEST(HostPictures, AWriteThatFailsPartWayLeavesNoFile) {
  TempDir dir;
  const fs::path target = dir.path() / "items" / "cut.png";
  fs::create_directories(target.parent_path());
  // In a child of its own: the file size limit is the process's.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool written = host_side::pictures::write_item(target, std::string(64 * 1024, 'p')).has_value();
    ::_exit(written ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a write past the limit was taken for whole";
  EXPECT_FALSE(fs::exists(target)) << "a part of the picture was left: " << fs::file_size(target) << " bytes";
}

TEST(HostPictures, APngFromIncomingBecomesAPictureClip) {
  TempDir dir;
  const fs::path incoming = dir.path() / "incoming" / "42-1.png";
  write_file(incoming, kPng);
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  EXPECT_EQ(host.result("picturePlan", {{"source", "GIMP"}}), Json({{"skip", false}, {"compress", false}}));
  auto reply = host.call("copiedPicture", {{"path", incoming.string()}, {"width", 640}, {"height", 480}, {"source", "GIMP"}});
  EXPECT_EQ(push_names(reply.before), (std::vector<std::string>{"clipsChanged", "picturesAdded"}));
  const std::string id = reply.message["result"]["id"];
  fs::remove(incoming);  // the shell deletes its file right after the answer

  const fs::path item = dir.path() / "items" / (id + ".png");
  EXPECT_EQ(read_file(item), kPng);
  EXPECT_EQ(fs::status(item).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  Json row = host.result("page", {{"query", "type:image"}})[0];
  EXPECT_EQ(row["preview"], "[Image] 640x480");
  EXPECT_EQ(row["type"], "image");
  EXPECT_EQ(host.result("use", {{"id", id}}), Json({{"text", ""}, {"picture", id}}));

  // The same picture again moves its clip up instead of storing a copy.
  write_file(incoming, kPng);
  EXPECT_EQ(host.result("copiedPicture", {{"path", incoming.string()}, {"width", 640}, {"height", 480}})["id"], id);
  EXPECT_EQ(host.result("count"), 1);

  // Recognised text makes the picture searchable, once.
  EXPECT_EQ(host.result("picturesToRead", {{"limit", 1}}), Json({id}));
  host.result("pictureText", {{"id", id}, {"text", "Quarterly Report\nrevenue"}});
  EXPECT_EQ(host.result("picturesToRead", {{"limit", 1}}), Json::array());
  EXPECT_EQ(host.result("page", {{"query", "quarterly"}}).size(), 1u);
  EXPECT_EQ(host.result("peek", {{"id", id}})["pictureText"], "Quarterly Report\nrevenue");

  host.result("delete", {{"ids", {id}}, {"byHand", true}});
  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostPictures, FilesOutsideIncomingOrNotPngAreRefused) {
  TempDir dir;
  const fs::path incoming = dir.path() / "incoming";
  write_file(dir.path() / "secret.png", kPng);  // inside the data folder, not in incoming/
  write_file(incoming / "nested" / "1-1.png", kPng);
  write_file(incoming / "text.png", "just text, no signature");
  write_file(incoming / "big.png", kPng + std::string(64 * 1024 * 1024, '\0'));
  write_file(incoming / "bomb.png", png_header(20000, 20000) + "a few hundred KB of pixels that would take 1.6 GB");
  fs::create_directories(incoming / "folder.png");
  fs::create_symlink(dir.path() / "secret.png", incoming / "link.png");
  ::mkfifo((incoming / "fifo.png").c_str(), 0600);
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::pair<const char*, std::string> cases[] = {
      {"outside incoming", (dir.path() / "secret.png").string()},
      {"climbing out of incoming", (incoming / ".." / "secret.png").string()},
      {"a symlink to a file outside", (incoming / "link.png").string()},
      {"in a folder below incoming", (incoming / "nested" / "1-1.png").string()},
      {"not a PNG", (incoming / "text.png").string()},
      {"too large", (incoming / "big.png").string()},
      {"more pixels than a picture may have", (incoming / "bomb.png").string()},
      {"a folder", (incoming / "folder.png").string()},
      {"a pipe", (incoming / "fifo.png").string()},
      {"missing", (incoming / "none.png").string()},
      {"a system file", "/etc/passwd"},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    auto reply = host.call("copiedPicture", {{"path", path}, {"width", 1}, {"height", 1}});
    EXPECT_TRUE(reply.message.contains("error")) << reply.message;
    EXPECT_EQ(push_names(reply.before), std::vector<std::string>{});
  }
  for (const Json& bad : {Json{{"path", (incoming / "text.png").string()}, {"width", 0}, {"height", 1}},
                          Json{{"path", 5}, {"width", 1}, {"height", 1}}}) {
    EXPECT_FALSE(host.error("copiedPicture", bad).empty());
  }
  EXPECT_EQ(host.result("count"), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "items") && !fs::is_empty(dir.path() / "items"));

  // Paused: the plan says skip, and a picture sent anyway is not kept.
  host.result("setSetting", {{"key", "capturePaused"}, {"value", true}});
  EXPECT_EQ(host.result("picturePlan", {{"source", nullptr}})["skip"], true);
  write_file(incoming / "2-1.png", kPng);
  EXPECT_EQ(host.result("copiedPicture", {{"path", (incoming / "2-1.png").string()}, {"width", 1}, {"height", 1}}),
            Json::object());
  EXPECT_EQ(host.result("count"), 0);
  EXPECT_EQ(host.finish().status, 0);
}

// A picture's file work runs off the request worker. The test holds the database's write lock, so a big
// picture stops at its insert, after reading and syncing its file: a request sent after it is answered
// first, and a text copied right after it (stored as soon as the lock goes) still comes after it.
TEST(HostPictures, ARequestAfterABigPictureIsNotHeldUpAndTheHistoryKeepsTheCopyOrder) {
  TempDir dir;
  const fs::path incoming = dir.path() / "incoming" / "42-7.png";
  write_file(incoming, kPng + std::string(32 * 1024 * 1024, '\x7f'));
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  EXPECT_EQ(host.result("count"), 0);  // the database exists

  DatabaseWriteLock lock(dir.path());
  host.send(request_line(1, "copiedPicture", {{"path", incoming.string()}, {"width", 4000}, {"height", 3000}}));
  host.send(request_line(2, "settings"));
  host.send(request_line(3, "copied", {{"text", "typed after the picture"}}));
  const auto reply = host.await_reply(2);
  EXPECT_TRUE(reply.message.contains("result")) << reply.message;
  std::map<std::uint64_t, Json> answers;
  for (const Json& line : reply.before) {
    EXPECT_FALSE(line.contains("id")) << "answered before settings: " << line;
    if (line.contains("id")) answers[line["id"].get<std::uint64_t>()] = line;
  }
  lock.release();

  // Either may come first once the lock is gone.
  const auto deadline = Clock::now() + kDeadline;
  while (answers.size() < 2) {
    auto line = host.read_line(deadline);
    ASSERT_TRUE(line) << "the picture or the text was not answered";
    if (line->contains("id")) answers[(*line)["id"].get<std::uint64_t>()] = *line;
  }
  for (const auto& [id, answer] : answers) EXPECT_TRUE(answer.contains("result")) << answer;
  const Json rows = host.result("page", {{"query", ""}});
  ASSERT_EQ(rows.size(), 2u) << rows;
  EXPECT_EQ(rows[0]["preview"], "typed after the picture");
  EXPECT_EQ(rows[1]["preview"], "[Image] 4000x3000");
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
