// Share links against the real host and a loopback stand-in share server (tests/fixtures/share_server.py):
// the key never leaves in a request, the upload opens only with it, every answer maps to a failure kind,
// and without a server nothing is shareable and no connection is made.
#include <fstream>
#include <sstream>

#include "backup_archive.h"
#include "host_process.h"
#include "vault_crypto.h"

namespace qm::host_test {
namespace {

// Runs the host against a loopback share server script, started per test. The script logs every
// request as one JSON line and answers as a mode file tells it. The server address reaches the
// host through the QUILLMOOR_SHARE_SERVER environment entry. key_of takes a link's key from its
// fragment, and open_upload decrypts logged upload bodies with it. The tests can then show the key
// never appears in a request and still open what was sent.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stand-in server on a free loopback port; its requests as logged, its answers set by mode().
class ShareServer {
 public:
  // Spawns python3 from PATH with the script and three file paths: port, request log and mode.
  ShareServer() {
    const std::string script = std::string(QM_TEST_FIXTURES) + "/share_server.py";
    const std::string ports = (dir_.path() / "port").string(), log = log_path().string(),
                      modes = (dir_.path() / "mode").string();
    const char* argv[] = {"python3", script.c_str(), ports.c_str(), log.c_str(), modes.c_str(), nullptr};
    if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      ADD_FAILURE() << "cannot start the stand-in share server";
      // A failed spawn leaves pid_ at -1, so the destructor kills nothing.
      pid_ = -1;
      return;
    }
    // Polls every 20 ms until the script writes its port file or kDeadline passes; an empty port
    // afterwards fails the test.
    const auto deadline = Clock::now() + kDeadline;
    while (!std::filesystem::exists(dir_.path() / "port") && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port_ = read_file(dir_.path() / "port");
    EXPECT_FALSE(port_.empty()) << "the stand-in share server did not start";
  }
  // SIGKILL, then waitpid reaps the child, so none is left behind after the test.
  ~ShareServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Not copyable: two copies would kill and reap the same child.
  ShareServer(const ShareServer&) = delete;
  ShareServer& operator=(const ShareServer&) = delete;

  std::string address() const { return "http://127.0.0.1:" + port_; }
  // Replaces the mode file that sets how the server answers the requests that follow.
  void mode(std::string_view mode) const { std::ofstream(dir_.path() / "mode") << mode << "\n"; }
  // Parses each log line as one request object; an empty log gives an empty list.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::istringstream lines(read_file(log_path()));
    for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
    return out;
  }

 private:
  std::filesystem::path log_path() const { return dir_.path() / "requests.log"; }
  TempDir dir_;
  pid_t pid_ = -1;
  std::string port_;
};

std::string make_note(HostProcess& host, std::string_view title, std::string_view content) {
  // A null id creates a new note. Returns its id, or an empty text if the reply has none.
  return host.result("noteSave", {{"id", nullptr}, {"title", title}, {"content", content}}).value("id", std::string());
}

// Everything after '#'. With no '#', find gives npos and npos + 1 wraps to 0, so the whole url
// comes back.
std::string fragment_of(const std::string& url) { return url.substr(url.find('#') + 1); }

// The 32-byte key written in a link's fragment (base64url, no padding).
std::string key_of(const std::string& url) {
  std::string text = fragment_of(url);
  // Turns base64url back into standard base64: '-' and '_' become '+' and '/', then '=' pads to a
  // multiple of 4. A 32-byte key is 43 characters and gets one '='.
  std::ranges::replace(text, '-', '+');
  std::ranges::replace(text, '_', '/');
  while (text.size() % 4 != 0) text.push_back('=');
  // A fragment that does not decode gives an empty key.
  return host_side::backup::from_base64(text).value_or("");
}

// What an uploaded body holds once opened with `key`: the nonce comes first.
std::optional<Json> open_upload(const Json& request, std::string_view key) {
  // The logged body is base64. If it does not decode it is left empty, and the size check then
  // refuses it.
  const std::string body = host_side::backup::from_base64(request["body"].get<std::string>()).value_or("");
  if (body.size() < host_side::vault_crypto::kNonceBytes) return std::nullopt;
  // Splits at kNonceBytes into nonce and sealed data and opens them with the fixed label text.
  auto plain = host_side::vault_crypto::open(key, body.substr(0, host_side::vault_crypto::kNonceBytes),
                                             "quillmoor share 1", body.substr(host_side::vault_crypto::kNonceBytes));
  if (!plain) return std::nullopt;
  // The opened text is parsed as JSON.
  return Json::parse(plain->view());
}

TEST(HostShare, WithoutAnAllowedServerNothingIsShareableAndNothingConnects) {
  ShareServer server;
  // The bare port, used to build the refused addresses on the same server.
  const std::string port = server.address().substr(std::string("http://127.0.0.1:").size());
  // Unset, and addresses the host must not take: plain http elsewhere, another scheme, a user part.
  for (const std::string& setting : {std::string(), std::string("http://example.org"), "ftp://127.0.0.1:" + port,
                                     "http://x@127.0.0.1:" + port}) {
    SCOPED_TRACE(setting);
    TempDir dir;
    // Each setting gets a fresh data folder and host.
    HostProcess host(HostProcess::data_dir_args(dir.path()), {"QUILLMOOR_SHARE_SERVER=" + setting});
    const std::string id = make_note(host, "Plan", "hello");
    EXPECT_EQ(host.result("sharePreview", {{"id", id}}),
              Json::parse(R"({"existing": null, "secret": false, "shareable": false, "server": ""})"));
    EXPECT_EQ(host.result("shareCreate", {{"id", id}}), Json::parse(R"({"failure": "refused"})"));
    EXPECT_EQ(host.result("shareLinks"), Json::array());
  }
  // The server logged no request in any of the four runs.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HostShare, LinksAreMadeUpdatedAndStoppedWithTheKeyKeptHere) {
  ShareServer server;
  TempDir dir;
  // The trailing slash is accepted; link urls start with the address and /s/ without a doubled
  // slash.
  HostProcess host(HostProcess::data_dir_args(dir.path()), {"QUILLMOOR_SHARE_SERVER=" + server.address() + "/"});
  const std::string id = make_note(host, "Plan", "first words");
  const std::string secret = make_note(host, "Keys", "password: hunter2hunter2");
  // A note holding a password line is flagged secret.
  EXPECT_EQ(host.result("sharePreview", {{"id", secret}})["secret"], true);
  EXPECT_EQ(host.result("sharePreview", {{"id", id}}),
            Json({{"existing", nullptr}, {"secret", false}, {"shareable", true},
                  {"server", server.address().substr(std::string("http://").size())}}));
  // An unknown note is an error and has no result.
  EXPECT_FALSE(host.call("sharePreview", {{"id", "no-such-note"}}).message.contains("result"));

  auto created = host.call("shareCreate", {{"id", id}});
  const Json link = created.message["result"]["link"];
  ASSERT_TRUE(link.is_object()) << created.message;
  // Creating a link pushes notesChanged and nothing else.
  EXPECT_EQ(push_names(created.before), std::vector<std::string>{"notesChanged"});
  const std::string url = link["url"];
  EXPECT_TRUE(url.starts_with(server.address() + "/s/")) << url;
  const std::string key = key_of(url);
  ASSERT_EQ(key.size(), 32u) << url;
  EXPECT_EQ(link["title"], "Plan");
  EXPECT_EQ(link["kind"], "note");
  EXPECT_EQ(link["source"], id);
  // A link expires 60 days after its last update: 5184000000 ms.
  EXPECT_EQ(link["expiresMs"].get<std::int64_t>() - link["updatedMs"].get<std::int64_t>(), 60LL * 24 * 60 * 60 * 1000);
  EXPECT_EQ(host.result("sharePreview", {{"id", id}})["existing"], link);
  EXPECT_EQ(host.result("shareLinks"), Json::array({link}));

  host.result("noteSave", {{"id", id}, {"title", "Plan B"}, {"content", "second words"}, {"force", true}});
  // Updating keeps the url and so the key, takes the new title, and leaves the expiry unchanged.
  const Json updated = host.result("shareUpdate", {{"id", link["id"]}})["link"];
  EXPECT_EQ(updated["url"], url);
  EXPECT_EQ(updated["title"], "Plan B");
  EXPECT_EQ(updated["expiresMs"], link["expiresMs"]);

  EXPECT_EQ(host.result("shareStop", {{"id", link["id"]}}), Json::parse(R"({"stopped": true})"));
  EXPECT_EQ(host.result("shareLinks"), Json::array());
  EXPECT_EQ(host.result("sharePreview", {{"id", id}})["existing"], nullptr);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The remote id sits between the address plus /s/ and the '#'.
  const std::string remote = url.substr(server.address().size() + 3, url.find('#') - server.address().size() - 3);
  const std::pair<std::string, std::string> expected[] = {
      {"POST", "/links"}, {"PUT", "/links/" + remote}, {"DELETE", "/links/" + remote}};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Json& request = requests[i];
    EXPECT_EQ(request["method"], expected[i].first);
    EXPECT_EQ(request["path"], expected[i].second);
    // Neither the fragment nor the key's bytes, in any form, anywhere in a request.
    const std::string body = host_side::backup::from_base64(request["body"].get<std::string>()).value_or("");
    // Checks the fragment, the raw key, and a 40-character prefix of the key's standard base64.
    for (const std::string& leak : {fragment_of(url), key, host_side::backup::to_base64(key).substr(0, 40)}) {
      EXPECT_EQ(request["path"].get<std::string>().find(leak), std::string::npos);
      EXPECT_EQ(request["headers"].dump().find(leak), std::string::npos);
      EXPECT_EQ(body.find(leak), std::string::npos);
    }
  }
  // The uploads open with the link's key, and with no other.
  EXPECT_EQ(open_upload(requests[0], key), Json::parse(R"({"title": "Plan", "kind": "note", "markdown": "first words"})"));
  EXPECT_EQ(open_upload(requests[1], key).value_or(Json())["markdown"], "second words");
  // A random 32-byte key cannot open the same upload.
  EXPECT_EQ(open_upload(requests[0], host_side::vault_crypto::random_bytes(32)), std::nullopt);
}

TEST(HostShare, EveryServerAnswerMapsToAFailureAndNoLink) {
  ShareServer server;
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()), {"QUILLMOOR_SHARE_SERVER=" + server.address()});
  const std::string id = make_note(host, "Plan", "words");
  // Made while the server answers normally; the update and stop cases use this link.
  const Json kept = host.result("shareCreate", {{"id", id}})["link"];
  ASSERT_TRUE(kept.is_object());
  struct Case {
    std::string_view mode, method, failure;
    bool link_stays;
  };
  // "silent" never answers: the host must still answer (offline) inside the 10 s the reply is awaited.
  const Case cases[] = {
      {"413", "shareCreate", "tooLarge", true}, {"429", "shareCreate", "busy", true},
      {"410", "shareCreate", "refused", true},  {"500", "shareCreate", "refused", true},
      {"200", "shareCreate", "refused", true},  {"silent", "shareCreate", "offline", true},
      {"413", "shareUpdate", "tooLarge", true}, {"429", "shareStop", "busy", true},
      {"500", "shareStop", "refused", true},    {"410", "shareUpdate", "ended", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::string(c.method));
    server.mode(c.mode);
    // Create cases name the note; update and stop cases name the kept link.
    const Json params = c.method == "shareCreate" ? Json{{"id", id}} : Json{{"id", kept["id"]}};
    EXPECT_EQ(host.result(c.method, params), Json({{"failure", c.failure}}));
    // Only 410 on update ends the link and forgets it; every other failure keeps it.
    EXPECT_EQ(host.result("shareLinks"), c.link_stays ? Json::array({kept}) : Json::array());
  }
  // A link stopped elsewhere: stopping it answers ended and forgets it too.
  server.mode("ok");
  const Json again = host.result("shareCreate", {{"id", id}})["link"];
  // A 404 on stop is read as a link already ended elsewhere.
  server.mode("404");
  EXPECT_EQ(host.result("shareStop", {{"id", again["id"]}}), Json::parse(R"({"failure": "ended"})"));
  EXPECT_EQ(host.result("shareLinks"), Json::array());
  // Updating the forgotten id also answers ended.
  EXPECT_EQ(host.result("shareUpdate", {{"id", again["id"]}}), Json::parse(R"({"failure": "ended"})"));
}

}  // namespace
}  // namespace qm::host_test
