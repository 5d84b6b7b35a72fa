/*
 * Tests the command channel layer by layer: the decisions that map words and links to actions, the
 * request line, the cli.json file and the reply's exit-code rule, then a ChannelServer over real
 * loopback TCP. It also covers the kernel's naming of a socket's owner, requests answered by a
 * real host process, and the client cli_forward against the live server or a CannedServer with
 * fixed bytes. The fixtures point XDG_DATA_HOME at a temporary folder. Tests that need another
 * user run a Python client under setpriv and skip unless run as root.
 */
#include "channel/cli.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "clipboard/capture.h"
#include "clipboard/pictures.h"
#include "desktop/desktop.h"
#include "link/host.h"
#include "shell/startup.h"
#include "desktop_support.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::TempDir;
using namespace std::chrono_literals;

// Owns one descriptor and closes it when destroyed; a move leaves -1 behind so only one owner
// closes it, and copying is deleted for that reason.
struct Socket {
  explicit Socket(int fd) : fd(fd) {}
  Socket(Socket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

app::App detached_app() {
  app::Config config;
  config.identifier = "com.quillmoorapp.desktop";
  return app::App::detached(config);
}

// Merges the lambdas into one visitor for std::visit; every Decision alternative needs a lambda
// here or the visit does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Renders each decision as a short string; a gnome copy shows the JSON capture::copied_params
// makes from it, so the copy rows also check those params.
std::string describe(const cli::Decision& decision) {
  return std::visit(
      Overloaded{[](const cli::Hello&) { return std::string("hello"); },
                 [](const cli::GnomeCopied& c) { return "copied " + dump_json(capture::copied_params(c.copy, c.source)); },
                 [](const cli::GnomePicture& p) { return "picture " + p.source + " " + p.path; },
                 [](const cli::Ignore&) { return std::string("ignore"); },
                 [](const cli::SearchView& s) { return "view search:" + s.query; },
                 [](const cli::UnknownLink&) { return std::string("unknown link"); },
                 [](const cli::HostWords& h) { return "host " + dump_json(h.words); }},
      decision);
}

Socket connect_to(uint16_t port) {
  Socket socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::connect(socket_fd.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << errno;
  return socket_fd;
}

void send_ignoring_errors(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE,
    // which would end the test process.
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;  // the server may close before it has read everything
    data.remove_prefix(static_cast<size_t>(sent));
  }
}

// What the peer sent before closing; nullopt when it has not closed within the deadline.
std::optional<std::string> read_until_closed(int fd, std::chrono::seconds limit = 15s) {
  // The deadline covers the whole read, not each chunk. A poll that times out or is interrupted
  // loops back, and the next pass returns nullopt once no time is left.
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string data;
  while (true) {
    // Rounding up means a last fraction of a millisecond is still waited for rather than cut off.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return data;  // end of stream or a reset
    data.append(buffer, static_cast<size_t>(got));
  }
}

// One connection per call: sends the whole line, then reads until the server closes; nullopt means
// it was still open after 15 s.
std::optional<std::string> round_trip(uint16_t port, std::string_view bytes) {
  Socket connection = connect_to(port);
  send_ignoring_errors(connection.fd, bytes);
  return read_until_closed(connection.fd);
}

// A fixed 32-character lower-hex token, the shape make_token produces, given to every server the
// tests start.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Builds one request as the channel reads it: a JSON object with args and token, input only when
// non-empty, ended by a line feed.
std::string request_line(const Json& args, std::string_view token = kToken, std::string_view input = {}) {
  Json request{{"args", args}, {"token", token}};
  if (!input.empty()) request["input"] = input;
  return dump_json(request) + "\n";
}

// ---- decisions ----

TEST(CliDecision, WordsAndLinksBecomeTheRightAction) {
  struct Row {
    const char* name;
    std::vector<std::string> words;
    std::string expected;
  };
  const Row rows[] = {
      {"search link decodes q", {"quillmoor://Search/?q=a%20b+c"}, "view search:a b c"},
      {"search link without query", {"quillmoor://search"}, "view search:"},
      {"search link, first q field wins", {"quillmoor://search?x=1&q=%C3%A9t%C3%A9&q=no"}, "view search:\u00e9t\u00e9"},
      {"slashes trimmed, case folded", {"quillmoor:///NOTES/"}, "host [\"notes\"]"},
      {"bare link opens", {"quillmoor://", "ignored"}, "host [\"open\"]"},
      {"only slashes opens", {"quillmoor:////"}, "host [\"open\"]"},
      {"emoji with a query", {"quillmoor://emoji?x=1"}, "host [\"emoji\"]"},
      {"snippets", {"quillmoor://snippets"}, "host [\"snippets\"]"},
      {"unknown link", {"quillmoor://settings"}, "unknown link"},
      {"no slashes is an ordinary word", {"quillmoor:"}, "host [\"quillmoor:\"]"},
      {"prefix is case-sensitive", {"QUILLMOOR://open"}, "host [\"QUILLMOOR://open\"]"},
      {"search-view word", {"search-view", "x y"}, "view search:x y"},
      {"search-view alone", {"search-view"}, "view search:"},
      {"no words go to the host", {}, "host []"},
      {"other words go to the host", {"stats", "x"}, "host [\"stats\",\"x\"]"},
      {"hello", {"gnome-hello", "extra"}, "hello"},
      {"picture without a path", {"gnome-picture", "org.app"}, "ignore"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // decide_request gets no input here. The rows show the link scheme matched case-sensitively
    // and only with its two slashes, the path trimmed of slashes and case-folded, and an empty
    // path taken to mean open. A query is read only for search, and any other word goes to the
    // host untouched.
    EXPECT_EQ(describe(cli::decide_request(row.words, "")), row.expected);
  }
}

TEST(CliDecision, GnomeCopiedParams) {
  struct Row {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    std::string expected;
  };
  const Row rows[] = {
      {"empty text reports nothing", {"gnome-copied", "org.app", "text"}, "", "ignore"},
      {"text without source", {"gnome-copied"}, "hi", R"(copied {"text":"hi"})"},
      {"text with source",
       {"gnome-copied", "org.app"},
       "hi",
       R"(copied {"origin":"org.app","source":"org.app","text":"hi"})"},
      {"unknown kind counts as text", {"gnome-copied", "", "other"}, "hi", R"(copied {"text":"hi"})"},
      {"files split at CR LF, empty lines dropped",
       {"gnome-copied", "org.app", "files"},
       "/a b\r\n/c\r\n\r\n",
       R"(copied {"files":["/a b","/c"],"origin":"org.app","source":"org.app","text":"/a b\n/c"})"},
      {"concealed never carries a source",
       {"gnome-copied", "org.app", "concealed"},
       "secret",
       R"(copied {"concealed":true,"text":""})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The input carries the copied text, and the third word picks text, files or concealed, any
    // other kind counting as text. The app id is both source and origin; an empty or missing
    // second word gives neither.
    EXPECT_EQ(describe(cli::decide_request(row.words, row.input)), row.expected);
  }
}

TEST(CliDecision, GnomePictureOnlyFromTheRuntimeFolder) {
  TempDir runtime, elsewhere;
  // Both folders hold the same three files, so only the folder, the name's prefix, the .png ending
  // and the file's presence tell the rows apart.
  for (const auto& folder : {runtime.path, elsewhere.path}) {
    for (const char* name : {"quillmoor-gnome-1.png", "picture-1.png", "quillmoor-gnome-1.jpg"}) {
      std::ofstream(folder + "/" + name) << "x";
    }
  }
  struct Row {
    const char* name;
    std::string path;
    std::optional<std::string> runtime_dir;
    bool accepted;
  };
  // The other folder's own name, for a path that climbs out of the runtime folder with .. and into
  // the other one.
  const std::string other = fs::path(elsewhere.path).filename().string();
  const Row rows[] = {
      {"accepted", runtime.path + "/quillmoor-gnome-1.png", runtime.path, true},
      {"normalised paths", runtime.path + "/./quillmoor-gnome-1.png", runtime.path + "/", true},
      {"another folder", elsewhere.path + "/quillmoor-gnome-1.png", runtime.path, false},
      {"escapes with ..", runtime.path + "/../" + other + "/quillmoor-gnome-1.png", runtime.path, false},
      {"no prefix", runtime.path + "/picture-1.png", runtime.path, false},
      {"not png", runtime.path + "/quillmoor-gnome-1.jpg", runtime.path, false},
      {"missing file", runtime.path + "/quillmoor-gnome-2.png", runtime.path, false},
      {"no runtime folder", runtime.path + "/quillmoor-gnome-1.png", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EnvGuard guard;
    // A null value leaves XDG_RUNTIME_DIR unset for the row with no runtime folder.
    guard.set("XDG_RUNTIME_DIR", row.runtime_dir ? row.runtime_dir->c_str() : nullptr);
    auto decision = cli::decide_request({"gnome-picture", "org.app", row.path}, "");
    // Both paths are compared once normalised: a trailing slash and /./ still match. Leaving the
    // folder with .., another folder, a wrong prefix or ending, and a missing file are all
    // ignored.
    EXPECT_EQ(describe(decision), row.accepted ? "picture org.app " + row.path : "ignore");
  }
}

TEST(CliDecision, PercentDecoding) {
  struct Row {
    std::string text, expected;
  };
  const Row rows[] = {
      {"a%20b+c", "a b c"},     {"%41%42", "AB"},         {"%2B+", "+ "},
      {"%", "%"},               {"%4", "%4"},             {"100%", "100%"},
      {"%zz%4g", "%zz%4g"},     {"%%41", "%A"},           {"%C3%A9", "\u00e9"},
      {"%C3", "\uFFFD"},        {"%FF%41", "\uFFFDA"},    {"%E2%82x", "\uFFFDx"},
      {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},
  };
  // A literal + becomes a space while %2B gives +, and a % not followed by two hex digits is kept
  // as it is, so %%41 gives %A. The decoded bytes are then repaired as in to_valid_utf8, one
  // U+FFFD per maximal bad part.
  for (const auto& row : rows) EXPECT_EQ(cli::percent_decode_query(row.text), row.expected) << row.text;
}

TEST(CliDecision, QueryQValue) {
  struct Row {
    std::string query;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"q=x", "x"}, {"a=1&q=x&q=y", "x"}, {"q=", ""}, {"q=a=b", "a=b"},
      {"aq=x", std::nullopt}, {"Q=x", std::nullopt}, {"", std::nullopt}, {"&&q", std::nullopt},
  };
  // The first field named exactly q wins, matched case-sensitively and never as a suffix, and its
  // value runs past any further =; a bare q without = counts as absent.
  for (const auto& row : rows) EXPECT_EQ(cli::query_q_value(row.query), row.expected) << row.query;
}

// ---- request line, token, cli.json, reply ----

TEST(CliRequestLine, TokenAndMembers) {
  struct Row {
    const char* name;
    std::string line;
    bool accepted;
    std::vector<std::string> words;
    std::string input;
  };
  const std::string token = kToken;
  const Row rows[] = {
      {"missing token", R"({"args":["open"]})", false, {}, ""},
      {"number token", R"({"args":["open"],"token":12})", false, {}, ""},
      {"wrong token", R"({"token":"0123456789abcdef0123456789abcdee"})", false, {}, ""},
      {"token prefix", R"({"token":"0123456789abcdef"})", false, {}, ""},
      {"not an object", R"(["0123456789abcdef0123456789abcdef"])", false, {}, ""},
      {"not json", "{", false, {}, ""},
      {"only strings are words", R"({"args":[1,"open",null],"token":")" + token + "\"}\n", true, {"open"}, ""},
      {"args not a list", R"({"args":"open","input":"x","token":")" + token + "\"}", true, {}, "x"},
      {"input not a text", R"({"args":["save"],"input":5,"token":")" + token + "\"}", true, {"save"}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A line is refused when the token is missing, not a string, or not the whole token, or when
    // the line is not a JSON object. Once accepted, non-string args are skipped, args that are not
    // a list give no words, and a non-string input gives none. A trailing line feed is allowed.
    auto request = cli::parse_cli_request(row.line, token);
    ASSERT_EQ(request.has_value(), row.accepted);
    if (!request) continue;
    EXPECT_EQ(request->words, row.words);
    EXPECT_EQ(request->input, row.input);
  }
}

TEST(CliFile, TokenIsFreshLowerHex) {
  auto first = cli::make_token(), second = cli::make_token();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);
}

TEST(CliFile, WrittenPrivateAndCompactReplacingTheOldOne) {
  TempDir folder;
  const std::string path = folder.path + "/cli.json";
  // An old world-readable cli.json is put in the way first, so the test shows the new file
  // replacing it with mode 0600 rather than keeping the old mode.
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0644);

  ASSERT_TRUE(cli::write_cli_json(folder.path, 40123, kToken));
  std::ifstream file(path);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(text, std::string(R"({"port":40123,"token":")") + kToken + "\"}");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Exactly one entry in the folder afterwards: nothing is left beside cli.json.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

TEST(CliFile, ParseChecksPortAndToken) {
  struct Row {
    std::string text;
    bool valid;
  };
  const Row rows[] = {
      {R"({"port":40123,"token":"t"})", true}, {R"({"port":65535,"token":"t"})", true},
      {R"({"port":65536,"token":"t"})", false}, {R"({"port":-1,"token":"t"})", false},
      {R"({"port":1.5,"token":"t"})", false},  {R"({"port":"80","token":"t"})", false},
      {R"({"port":80,"token":1})", false},     {R"({"port":80})", false},
      {"garbage", false},
  };
  // The port must be an integer between 0 and 65535 and the token a string; text, fractions,
  // negatives, 65536 and a missing token all fail.
  for (const auto& row : rows) EXPECT_EQ(cli::parse_cli_json(row.text).has_value(), row.valid) << row.text;
}

TEST(CliReply, ExitCodeRule) {
  struct Row {
    const char* reply;
    int code;
    std::string out;
  };
  const Row rows[] = {
      {R"({"code":0,"out":"hi"})", 0, "hi"},
      {R"({"code":2.5,"out":"x"})", 1, "x"},
      {R"({"code":-1})", -1, ""},
      {R"({"code":64,"out":7})", 64, ""},
      {R"({"out":"no code"})", 1, "no code"},
      {R"({"code":"3"})", 1, ""},
      {R"({"code":4294967296})", 0, ""},
      {R"({"code":9223372036854775807})", -1, ""},
      {R"({"code":9223372036854775808})", 1, ""},
      {R"([0])", 1, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    // Only a signed 64-bit integer code is taken, keeping its low 32 bits, so 4294967296 gives 0
    // and 9223372036854775807 gives -1. A fraction, a text, a number past the signed 64-bit range,
    // a missing code or a reply that is not an object all give 1. out is kept only when it is a
    // string.
    auto answer = cli::read_cli_reply(parse_json(row.reply));
    EXPECT_EQ(answer.code, row.code);
    EXPECT_EQ(answer.out, row.out);
  }
}

// ---- the server over real TCP ----

class CliChannel : public ::testing::Test {
 protected:
  // Runs before each test body; app_ is built before this, so the tests rely on the app reading
  // XDG_DATA_HOME only when it needs its data folder.
  void SetUp() override { guard_.set("XDG_DATA_HOME", data_.path.c_str()); }
  // Starts a server on the fixture's app with kToken; a failed start is a test failure and returns
  // null, which each test then asserts on.
  std::unique_ptr<cli::ChannelServer> start(cli::ChannelLimits limits = {}) {
    auto server = cli::ChannelServer::start(app_, kToken, limits);
    EXPECT_TRUE(server.has_value());
    return server ? std::move(*server) : nullptr;
  }

  TempDir data_;
  EnvGuard guard_;
  app::App app_ = detached_app();
};

TEST_F(CliChannel, OnlyTheRightTokenGetsAReply) {
  auto server = start();
  ASSERT_TRUE(server);
  struct Row {
    const char* name;
    std::string line;
    std::string reply;
  };
  // Every refused line gets only the close, with nothing sent back. Bad UTF-8 inside an args
  // string is refused even with the right token.
  const Row rows[] = {
      {"missing", R"({"args":["gnome-hello"]})" "\n", ""},
      {"number", R"({"args":["gnome-hello"],"token":1})" "\n", ""},
      {"wrong", request_line({"gnome-hello"}, "ffffffffffffffffffffffffffffffff"), ""},
      {"unreadable bytes", R"({"args":["gnome-hello","\xff"],"token":")" + std::string(kToken) + "\"}\n", ""},
      {"right", request_line({"gnome-hello"}), "{\"code\":0,\"out\":\"\"}\n"},
      {"unknown link", request_line({"quillmoor://settings"}),
       "{\"code\":64,\"out\":\"That link is not one Quillmoor knows\"}\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    desktop::last_gnome_hello_ms = 0;
    EXPECT_EQ(round_trip(server->port(), row.line), row.reply);
    // The timestamp is reset for each row and must change for the right row alone, so no refused
    // line was run.
    EXPECT_EQ(desktop::last_gnome_hello_ms != 0, row.name == std::string("right"));
  }
}

// A line over the limit is read to its end and not run. One that shows the token, where the extension
// (first) or the command line (last) writes it, is answered with the refusal and logged once with its
// size; any other is closed unanswered and leaves no line.
TEST_F(CliChannel, OverLongLineIsRefusedToTheTokenAlone) {
  auto server = start();
  ASSERT_TRUE(server);
  const std::string ok = "{\"code\":0,\"out\":\"\"}\n";
  const std::string refused = dump_json(cli::cli_reply(cli::kTooLargeCode, std::string(cli::kTooLargeText))) + "\n";
  // `total` bytes, the line feed included, with the token before or after a long input.
  auto line = [](size_t total, bool token_first, std::string_view token = kToken) {
    const std::string token_member = std::string(R"("token":")") + std::string(token) + "\"";
    const std::string head = token_first ? "{" + token_member + R"(,"args":["gnome-hello"],"input":")"
                                         : std::string(R"({"args":["gnome-hello"],"input":")");
    const std::string tail = token_first ? "\"}\n" : "\"," + token_member + "}\n";
    // All the padding is the letter a inside the input string, so the line stays valid JSON at any
    // length.
    return head + std::string(total - head.size() - tail.size(), 'a') + tail;
  };
  struct Row {
    const char* name;
    std::string line;
    std::string reply;
  };
  // Because the line feed is counted, a line of 16'000'000 bytes still runs and one byte more is
  // refused.
  const Row rows[] = {
      {"at the limit", line(16'000'000, true), ok},
      {"over it, the token first", line(16'000'001, true), refused},
      {"far over it, the token last", line(20'000'000, false), refused},
      {"over it, a wrong token", line(16'000'001, false, "ffffffffffffffffffffffffffffffff"), ""},
      {"over it, no token", std::string(R"({"args":["gnome-hello"],"input":")") + std::string(16'000'000, 'a') + "\"}\n", ""},
  };
  // Captures stderr so the refusals' log lines can be compared as a whole afterwards.
  testing::internal::CaptureStderr();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(round_trip(server->port(), row.line), row.reply);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[cli] a request of 16000001 bytes is over the limit of 16000000 bytes and is not run\n"
            "[cli] a request of 20000000 bytes is over the limit of 16000000 bytes and is not run\n");
}

TEST_F(CliChannel, SilentAndTricklingConnectionsAreDropped) {
  // A request time of 300 ms, so both connections below should be closed long before
  // read_until_closed's 15 s.
  auto server = start({.request_time = 300ms});
  ASSERT_TRUE(server);
  {
    Socket silent = connect_to(server->port());
    // A connection that never sends anything is closed with an empty reply.
    EXPECT_EQ(read_until_closed(silent.fd), "");
  }
  // One byte every 50 ms never lets a per-read time-out fire; only a limit on the whole line does.
  Socket trickle = connect_to(server->port());
  auto deadline = std::chrono::steady_clock::now() + 15s;
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    // A failed send means the server has already closed this connection.
    if (::send(trickle.fd, " ", 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    pollfd ready{trickle.fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) > 0) {
      char byte;
      // A recv of zero or less is the close or a reset; any byte would be an answer to a line that
      // carries no token.
      ASSERT_LE(::recv(trickle.fd, &byte, 1, 0), 0) << "the server answered a request without a token";
      closed = true;
    }
  }
  EXPECT_TRUE(closed);
}

TEST_F(CliChannel, SilentConnectionsGiveWayToNewOnes) {
  {
    // With a cap of two, two silent connections fill the channel, and the real request that
    // follows must still be answered by dropping the oldest silent one.
    auto server = start({.request_time = 15s, .max_connections = 2});
    ASSERT_TRUE(server);
    Socket oldest = connect_to(server->port());
    Socket newer = connect_to(server->port());
    EXPECT_EQ(round_trip(server->port(), request_line({"gnome-hello"})), "{\"code\":0,\"out\":\"\"}\n");
    EXPECT_EQ(read_until_closed(oldest.fd, 10s), "") << "the oldest silent connection kept its place";
    pollfd ready{newer.fd, POLLIN, 0};
    // poll with a zero time-out returns 0 only when newer has neither data nor a close waiting, so
    // it kept its place.
    EXPECT_EQ(::poll(&ready, 1, 0), 0) << "a newer connection gave way too";
  }
  // Someone holding more idle connections than the cap still cannot lock the owner out.
  auto server = start({.request_time = 15s});
  ASSERT_TRUE(server);
  std::vector<Socket> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(connect_to(server->port()));
  EXPECT_EQ(round_trip(server->port(), request_line({"gnome-hello"})), "{\"code\":0,\"out\":\"\"}\n");
}

// Counts the entries of /proc/self/task, one for each thread of this process.
size_t thread_count() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Requests are read by the channel's one loop: connections that say nothing hold neither a thread
// nor a pool worker while they wait for their time-out.
TEST_F(CliChannel, SilentConnectionsHoldNoThreadOrWorker) {
  auto server = start({.request_time = 15s});
  ASSERT_TRUE(server);
  const std::string answered = "{\"code\":0,\"out\":\"\"}\n";
  EXPECT_EQ(round_trip(server->port(), request_line({"gnome-hello"})), answered);
  // Taken after a first request has been answered; the 32 silent connections that follow must add
  // fewer than 8 threads to it.
  const size_t threads = thread_count();
  std::vector<Socket> silent;
  for (int i = 0; i < 32; ++i) silent.push_back(connect_to(server->port()));
  // Answered only after the loop has taken in every connection made before it.
  EXPECT_EQ(round_trip(server->port(), request_line({"gnome-hello"})), answered);
  EXPECT_LT(thread_count(), threads + 8) << "a thread per waiting connection";
  // The promise is shared into the task, so it lives until the task runs even if this test has
  // given up waiting; after 10 s without the task the future is not ready.
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  app_.spawn([ran] { ran->set_value(); });
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready) << "the pool waits behind silent connections";
}

// A client run as another user: what it received, and whether the server closed the connection.
std::string foreign_client(uint16_t port, const std::string& line) {
  // The Python client sends the line and reads until the close. Its 10 s receive time-out prints
  // still open instead, so the exact output tells an immediate empty close from a hang or a reply.
  const std::string script = R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.settimeout(10)
try:
    s.sendall(sys.argv[2].encode())
except OSError:
    pass
got = b""
try:
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        got += chunk
except socket.timeout:
    print("still open", got); sys.exit()
except OSError:
    pass
print("closed", got)
)";
  // setpriv sets the real and effective uid and gid to 65534 and clears the supplementary groups
  // before Python runs, so the connection belongs to another user; this needs root.
  std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   "/usr/bin/python3", "-c", script, std::to_string(port), line};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = -1;
  // g_spawn_sync waits for the client to end and captures its stdout; only what it printed is
  // checked, not its exit status.
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status,
                    nullptr))
    return "could not run the client";
  std::string printed = out ? out : "";
  g_free(out);
  return printed;
}

TEST_F(CliChannel, AnotherUsersConnectionIsClosedUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  auto server = start({.request_time = 15s});
  ASSERT_TRUE(server);
  desktop::last_gnome_hello_ms = 0;
  // Even with the right token (which it should never have) it gets nothing, and at once.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(foreign_client(server->port(), request_line({"gnome-hello"})), "closed b''\n");
  // Well under the client's 10 s time-out and the server's 15 s request time, so the server closed
  // on seeing the peer's owner, not at a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  // The hello timestamp staying 0 shows the line was never run.
  EXPECT_EQ(desktop::last_gnome_hello_ms.load(), 0u);
  // The owner is still served.
  EXPECT_EQ(round_trip(server->port(), request_line({"gnome-hello"})), "{\"code\":0,\"out\":\"\"}\n");
}

// A process of another user that connects to the port; `hold` keeps one connection open until its
// input ends, else it connects, sends the line and hangs up over and over until then.
class ForeignClient {
 public:
  // Starts the Python script as uid 65534 and keeps its stdin pipe open. In hold mode it keeps one
  // connection open; otherwise four threads connect, send the line and hang up in a loop. Either
  // way it runs until its stdin is closed.
  ForeignClient(uint16_t port, const std::string& line, bool hold) {
    const std::string script = R"(
import socket, sys, threading
port, line, hold = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3] == "hold"
if hold:
    s = socket.create_connection(("127.0.0.1", port))
    print("connected", flush=True)
    sys.stdin.read()
    sys.exit()
stop = threading.Event()
def churn():
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(line)
            s.close()
        except OSError:
            pass
workers = [threading.Thread(target=churn) for _ in range(4)]
for w in workers: w.start()
print("connected", flush=True)
sys.stdin.read()
stop.set()
for w in workers: w.join()
)";
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "/usr/bin/python3", "-c", script, std::to_string(port), line,
                                     hold ? "hold" : "churn"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    gint out = -1;
    // GLib does not reap the child, so the destructor's waitpid collects it; the write end of its
    // stdin stays in in_.
    if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                  &pid_, &in_, &out, nullptr, nullptr)) {
      ADD_FAILURE() << "could not run the foreign client";
      return;
    }
    // Reads the script's first line byte by byte: in hold mode connected is printed only once the
    // connection is made, so it exists when the constructor returns.
    std::string said;
    char byte = 0;
    while (said.find('\n') == std::string::npos && ::read(out, &byte, 1) == 1) said += byte;
    ::close(out);
    started_ = said == "connected\n";
  }
  ~ForeignClient() {
    if (in_ >= 0) ::close(in_);  // its input ends: it stops
    // Waits for the script, which stops once its input has ended.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return started_; }

 private:
  GPid pid_ = 0;
  gint in_ = -1;
  bool started_ = false;
};

cli::TcpEndpoint loopback(uint16_t port) {
  cli::TcpEndpoint end;
  end.address[10] = end.address[11] = 0xff;
  end.address[12] = 127;
  end.address[15] = 1;
  end.port = port;
  return end;
}

// The local or, with `peer`, the remote port of an IPv4 socket, in host byte order.
uint16_t port_of(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (peer) ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
  else ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// The kernel names the owner of exactly the socket asked for: ours for ours, another user's for
// theirs, none for ends that match no socket or one closed and waiting out its time.
TEST(CliPeer, KernelNamesTheOwnerOfExactlyThatSocket) {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port lets bind choose a free one, read back by port_of.
  ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.fd, 8), 0);
  const auto server = loopback(port_of(listener.fd, false));
  Socket client = connect_to(server.port);
  Socket accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.fd, 0);
  const auto client_end = loopback(port_of(client.fd, false));
  auto elsewhere = client_end;
  elsewhere.address[15] = 2;  // 127.0.0.2
  auto other_port = client_end;
  // Wraps 65535 round to 1 so the shifted port is still a valid one.
  other_port.port = static_cast<uint16_t>(client_end.port == 65535 ? 1 : client_end.port + 1);
  auto ipv6 = client_end;
  ipv6.address = {};
  ipv6.address[15] = 1;  // ::1
  // none is a default TcpOwner. closed has no uid but marks a socket whose process has let go of
  // it.
  const cli::TcpOwner ours{.uid = ::geteuid(), .closed = false}, none{}, closed{.uid = std::nullopt, .closed = true};
  struct Row {
    const char* name;
    cli::TcpEndpoint local, remote;
    cli::TcpOwner owner;
  } rows[] = {
      {"the client's socket", client_end, server, ours},
      {"the accepted socket", server, client_end, ours},
      {"another local address", elsewhere, server, none},
      {"another port", other_port, server, none},
      {"the same port over IPv6", ipv6, server, none},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the exact pair of ends of this connection, in either direction, names an owner; a
    // different address, port or address family matches no socket.
    EXPECT_EQ(cli::tcp_socket_owner(row.local, row.remote), row.owner);
  }

  // Closed by its process, the client's end has no owner left (the kernel says uid 0, which for root
  // would pass as ours): first while the other end is still open, then waiting out its time.
  { Socket gone = std::move(client); }
  EXPECT_EQ(cli::tcp_socket_owner(client_end, server), closed) << "closed, the other end open";
  // Reading the accepted end to its close takes in the client's close; closing the accepted end
  // afterwards sends the client's end into its wait.
  ASSERT_EQ(read_until_closed(accepted.fd), std::string());
  { Socket gone = std::move(accepted); }
  // After both ends are closed the lookup may still see the waiting socket or none at all, so
  // either passes.
  EXPECT_TRUE(test::wait_until(10s, [&] {
    auto owner = cli::tcp_socket_owner(client_end, server);
    return owner == closed || owner == none;
  })) << "a closed socket still has an owner";

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // Hold mode leaves one connection from uid 65534 waiting on this listener, taken by the accept
  // below.
  ForeignClient foreign(server.port, "", true);
  ASSERT_TRUE(foreign.started());
  Socket theirs(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(theirs.fd, 0);
  // The accepted socket's peer is the foreign client's end, whose owner must be 65534 and not
  // closed.
  EXPECT_EQ(cli::tcp_socket_owner(loopback(port_of(theirs.fd, true)), server),
            (cli::TcpOwner{.uid = 65534u, .closed = false}));
}

// The GNOME extension writes its line and closes at once, never reading the reply: by the time the
// channel takes the connection, the kernel names no owner for the other end. The line still counts.
TEST_F(CliChannel, AClientThatHangsUpRightAfterWritingIsHeard) {
  auto server = start();
  ASSERT_TRUE(server);
  desktop::last_gnome_hello_ms = 0;
  {
    Socket client = connect_to(server->port());
    // The client is closed as the block ends, right after writing and without reading any reply.
    send_ignoring_errors(client.fd, request_line({"gnome-hello"}));
  }
  // Waited for, since nothing comes back on the closed connection to show the line was run.
  EXPECT_TRUE(test::wait_until(10s, [] { return desktop::last_gnome_hello_ms.load() != 0; }));
  // Without the token it is dropped like any other.
  desktop::last_gnome_hello_ms = 0;
  {
    Socket client = connect_to(server->port());
    send_ignoring_errors(client.fd, request_line({"gnome-hello"}, "ffffffffffffffffffffffffffffffff"));
  }
  // A request without a path is ignored and answered 0; by the time it is answered, the
  // wrong-token line must have left the hello timestamp at 0.
  EXPECT_EQ(round_trip(server->port(), request_line({"gnome-picture"})), "{\"code\":0,\"out\":\"\"}\n");
  EXPECT_EQ(desktop::last_gnome_hello_ms.load(), 0u);
}

// Another user's connections coming and going as fast as they can (each sends a line without the
// token and hangs up) do not make the owner's requests fail. Each round starts the churn afresh.
TEST_F(CliChannel, OwnerIsAnsweredWhileAnotherUserKeepsReconnecting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  auto server = start();
  ASSERT_TRUE(server);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Another user's four threads reconnect with a wrong-token line while the owner makes 20
    // requests, each of which must get the plain success reply.
    ForeignClient churn(server->port(), request_line({"gnome-hello"}, "ffffffffffffffffffffffffffffffff"), false);
    ASSERT_TRUE(churn.started());
    std::vector<std::string> failed;
    for (int i = 0; i < 20; ++i) {
      auto got = round_trip(server->port(), request_line({"gnome-hello"}));
      if (got != "{\"code\":0,\"out\":\"\"}\n") {
        // A request still open at its deadline is listed as such, so the failing round shows which
        // ones hung.
        failed.push_back(std::to_string(i) + ": " + got.value_or("(still open)"));
      }
    }
    EXPECT_EQ(failed, std::vector<std::string>{});
  }
}

// ---- words that reach the real host ----

class HostRun {
 public:
  // Starts the host binary on data_dir and puts its stdin and pid into a fresh AppState with its
  // own pending replies. A thread runs host_reader_loop on the host's stdout, and the state is
  // registered with the app so its requests reach this host.
  HostRun(const app::App& app, const std::string& data_dir) {
    auto spawned = host::spawn_host(QM_HOST_BINARY, {"--data-dir", data_dir, "--app-version", "1.0.2"});
    if (!spawned) {
      ADD_FAILURE() << spawned.error().text;
      return;
    }
    pid_ = spawned->pid;
    state_ = std::make_shared<host::AppState>();
    state_->pending = std::make_shared<host::PendingReplies>();
    state_->stdin_fd = spawned->stdin_fd;
    state_->child_pid = spawned->pid;
    // The reader thread shares ownership of the state, which therefore stays alive until the
    // thread has ended.
    reader_ = std::thread([state = state_, fd = spawned->stdout_fd] {
      host::host_reader_loop(fd, *state, [](const Json&) {});
    });
    app.manage<host::AppState>(state_);
  }
  bool running() const { return state_ != nullptr; }
  // Closes the host's stdin under its mutex and marks it -1, so no writer uses the closed
  // descriptor. The host then ends, the reader returns, and only after that are the thread joined
  // and the child reaped.
  ~HostRun() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->stdin_mutex);
      ::close(state_->stdin_fd);  // the host ends at the end of its input
      state_->stdin_fd = -1;
    }
    reader_.join();
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  std::shared_ptr<host::AppState> state_;
  std::thread reader_;
  int pid_ = -1;
};

class CliHost : public CliChannel {
 protected:
  void SetUp() override {
    CliChannel::SetUp();
    ASSERT_TRUE(host_.running());
  }
  // Built after the base's members, so app_ already exists when host_ registers with it, and host_
  // is destroyed before app_.
  TempDir host_data_;
  HostRun host_{app_, host_data_.path};
};

TEST_F(CliHost, HostAnswersAreTheReply) {
  struct Row {
    std::vector<std::string> words;
    int code;
    std::optional<std::string> view;
  };
  const Row rows[] = {
      {{"open"}, 0, "all"},
      {{"quillmoor:///NOTES/"}, 0, "notes"},
      {{"quillmoor:"}, 2, std::nullopt},
      {{"no-such-word"}, 2, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.words.front());
    // The words go through decide_request to the host: a known view word answers 0 with its view,
    // and an unknown word answers 2 with the usage text in out.
    Json reply = cli::run_cli_request(app_, row.words, "");
    EXPECT_EQ(reply.value("code", -100), row.code) << reply;
    if (row.view) {
      EXPECT_EQ(reply.value("view", ""), *row.view);
    } else {
      EXPECT_NE(reply.value("out", "").find("Usage"), std::string::npos);
    }
  }
}

TEST_F(CliChannel, WithoutAHostWordsFailButExtensionVerbsAnswerZero) {
  // No host is registered on the fixture's app, so a word for the host fails with code 1 and a
  // message in out.
  Json reply = cli::run_cli_request(app_, {"open"}, "");
  EXPECT_EQ(reply.value("code", -100), 1);
  EXPECT_FALSE(reply.value("out", "").empty());

  guard_.set("XDG_SESSION_TYPE", "wayland");
  testing::internal::CaptureStderr();
  // In a Wayland session the extension's copy is queued and answered 0 at once. stop_watches
  // drains the queue, and there the missing host makes the report log a clipboard line.
  EXPECT_EQ(cli::run_cli_request(app_, {"gnome-copied", "org.app"}, "text"), cli::cli_reply(0, ""));
  // The copy waits in the reports' queue; the host's failure is logged once its turn comes.
  EXPECT_TRUE(capture::stop_watches(app_, std::chrono::steady_clock::now() + 10s));
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("[clipboard] "));
}

// Copies sent one right after another on their own connections reach the host in the order sent,
// whatever their kind: a picture takes longer to hand over than the texts sent after it.
TEST_F(CliChannel, CopiesReachTheHostInTheOrderSent) {
  TempDir runtime;
  // set returns the guard, so both variables are set in one statement.
  guard_.set("XDG_RUNTIME_DIR", runtime.path.c_str()).set("XDG_SESSION_TYPE", "wayland");
  const std::string data = *app_.data_dir();
  fs::create_directories(data);
  HostRun host(app_, data);  // on the shell's own data folder, where picture hand-offs are made
  ASSERT_TRUE(host.running());
  auto server = start();
  ASSERT_TRUE(server);
  pictures::last_own_picture_ms = 0;
  std::vector<uint8_t> noise(size_t{1200} * 900 * 4);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  // Encodes the picture and writes it where the extension hands pictures over, in the runtime
  // folder under the prefix decide_request accepts.
  auto png = pictures::encode_png(1200, 900, noise);
  ASSERT_TRUE(png);
  const std::string picture = runtime.path + "/quillmoor-gnome-1.png";
  std::ofstream(picture, std::ios::binary) << *png;

  std::vector<Socket> sent;
  // Each request gets its own connection, kept open, and all are sent before any reply is read.
  auto send_request = [&](const std::string& line) {
    sent.push_back(connect_to(server->port()));
    send_ignoring_errors(sent.back().fd, line);
  };
  send_request(request_line({"gnome-picture", "org.viewer", picture}));
  const std::vector<std::string> texts = {"copy one", "copy two", "copy three", "copy four"};
  for (const auto& text : texts) send_request(request_line({"gnome-copied", "org.editor"}, kToken, text));
  for (const auto& connection : sent) EXPECT_EQ(read_until_closed(connection.fd), "{\"code\":0,\"out\":\"\"}\n");

  std::vector<std::string> previews;  // newest first
  // Re-reads the host's page until all five clips are there, giving up after 30 s.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       previews.size() < texts.size() + 1 && std::chrono::steady_clock::now() < deadline;) {
    auto page = host::host_call(app_, "page", {{"query", ""}, {"limit", 200}});
    ASSERT_TRUE(page && page->is_array()) << (page ? dump_json(*page) : page.error().text);
    previews.clear();
    for (const auto& clip : *page) previews.push_back(clip.value("preview", ""));
  }
  // Newest first, so the picture sent first must come last, behind all four texts.
  EXPECT_EQ(previews, (std::vector<std::string>{"copy four", "copy three", "copy two", "copy one", "[Image] 1200x900"}));
  // The handed-over picture file is removed once it has been taken in.
  EXPECT_FALSE(fs::exists(picture));
}

// Outside a Wayland session the shell's X11 watch sees every copy itself: the extension's reports of
// them are dropped, and a handed-over picture is removed all the same. Its hellos still count.
TEST_F(CliHost, OutsideWaylandTheExtensionsCopiesAreDropped) {
  TempDir runtime;
  guard_.set("XDG_RUNTIME_DIR", runtime.path.c_str());
  const std::string picture = runtime.path + "/quillmoor-gnome-7-1.png";
  // Runs once with an x11 session and once with the variable unset; both count as outside Wayland.
  for (const char* session : {"x11", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(session ? session : "no session type");
    guard_.set("XDG_SESSION_TYPE", session);
    // Written again on each pass, since the pass before removed it.
    std::ofstream(picture, std::ios::binary) << test::png_header(2, 2);
    EXPECT_EQ(cli::run_cli_request(app_, {"gnome-copied", "org.app", "text"}, "seen twice"), cli::cli_reply(0, ""));
    EXPECT_EQ(cli::run_cli_request(app_, {"gnome-picture", "org.app", picture}, ""), cli::cli_reply(0, ""));
    EXPECT_FALSE(fs::exists(picture)) << "the picture file was left";
    desktop::last_gnome_hello_ms = 0;
    EXPECT_EQ(cli::run_cli_request(app_, {"gnome-hello"}, ""), cli::cli_reply(0, ""));
    EXPECT_NE(desktop::last_gnome_hello_ms, 0u);
  }
  // Behind them in the queue, a Wayland session's copy is stored: by then the others would be too.
  guard_.set("XDG_SESSION_TYPE", "wayland");
  EXPECT_EQ(cli::run_cli_request(app_, {"gnome-copied", "org.app", "text"}, "seen once"), cli::cli_reply(0, ""));
  std::vector<std::string> previews;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       previews.empty() && std::chrono::steady_clock::now() < deadline;) {
    auto page = host::host_call(app_, "page", {{"query", ""}, {"limit", 200}});
    ASSERT_TRUE(page && page->is_array()) << (page ? dump_json(*page) : page.error().text);
    previews.clear();
    for (const auto& clip : *page) previews.push_back(clip.value("preview", ""));
  }
  EXPECT_EQ(previews, std::vector<std::string>{"seen once"});
  // Cleared again so no later test starts from a stale hello.
  desktop::last_gnome_hello_ms = 0;
}

// ---- the client ----

struct Printed {
  cli::Forwarded result;
  std::string out, err;
};

// Runs cli_forward with no input and captures what it prints on stdout and stderr separately.
Printed forward(const std::vector<std::string>& words) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto result = cli::cli_forward(words, "");
  return {result, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

// The folder, under a data home, where the channel writes cli.json for the app's identifier.
std::string channel_folder(const std::string& data) { return data + "/com.quillmoorapp.desktop"; }

TEST_F(CliHost, ClientPrintsTheAnswerWhereTheCodeSays) {
  auto server = start();
  ASSERT_TRUE(server);
  fs::create_directories(channel_folder(data_.path));
  // Publishes the running server's port and token as a running instance does, so cli_forward finds
  // them through XDG_DATA_HOME.
  ASSERT_TRUE(cli::write_cli_json(channel_folder(data_.path), server->port(), kToken));

  auto help = forward({"help"});
  EXPECT_TRUE(help.result.delivered);
  EXPECT_EQ(help.result.code, 0);
  EXPECT_NE(help.out.find("Usage"), std::string::npos);
  EXPECT_EQ(help.err, "");

  auto unknown = forward({"no-such-word"});
  EXPECT_TRUE(unknown.result.delivered);
  EXPECT_EQ(unknown.result.code, 2);
  EXPECT_EQ(unknown.out, "");
  // With code 0 the answer goes to stdout and with any other code to stderr; each answer is
  // checked on both streams.
  EXPECT_NE(unknown.err.find("Usage"), std::string::npos);
}

// A one-shot server that answers any request with fixed bytes.
class CannedServer {
 public:
  // With `reset` the connection ends with a reset after the reply instead of a plain close.
  explicit CannedServer(std::string reply, bool reset = false)
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address lets bind pick a free port, read back just below.
    EXPECT_EQ(::bind(listener_.fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_.fd, 1), 0);
    ::getsockname(listener_.fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread takes a single connection, reads up to the first line feed byte by byte, sends
    // the reply and then lets the Socket close it.
    thread_ = std::thread([this, reply = std::move(reply), reset] {
      Socket connection(::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC));
      char byte = 0;
      while (byte != '\n' && ::recv(connection.fd, &byte, 1, 0) == 1) {
      }
      send_ignoring_errors(connection.fd, reply);
      if (reset) {
        // SO_LINGER on with a zero time makes the close that follows send a reset instead of an
        // ordinary close.
        linger now{1, 0};
        ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      }
    });
  }
  // The destructor blocks until the thread has served its one connection.
  ~CannedServer() { thread_.join(); }
  uint16_t port() const { return port_; }

 private:
  Socket listener_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// `quillmoor save` with piped text whose request comes out over the channel's limit (every quote is
// written as two bytes): the command line prints the refusal and exits with its code.
TEST_F(CliChannel, ClientPrintsTheRefusalOfARequestOverTheLimit) {
  auto server = start();
  ASSERT_TRUE(server);
  fs::create_directories(channel_folder(data_.path));
  ASSERT_TRUE(cli::write_cli_json(channel_folder(data_.path), server->port(), kToken));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto result = cli::cli_forward({"save"}, std::string(startup::kPipedInputLimit, '"'));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // A refusal still counts as delivered: the channel answered, only with its refusal code and
  // text.
  EXPECT_TRUE(result.delivered);
  EXPECT_EQ(result.code, cli::kTooLargeCode);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find(std::string(cli::kTooLargeText) + "\n"), std::string::npos) << err;
}

TEST_F(CliChannel, ClientReadsWhateverTheServerAnswers) {
  struct Row {
    const char* reply;
    bool delivered;
    int code;
    std::string out, err;
  };
  const Row rows[] = {
      {R"({"code":2.5,"out":"half"})", true, 1, "", "half\n"},
      {R"({"code":-1,"out":""})", true, -1, "", ""},
      {R"({"out":"fine","code":0,"view":"all"})", true, 0, "fine\n", ""},
      {"not json", false, 0, "", ""},
  };
  const std::string folder = channel_folder(data_.path);
  fs::create_directories(folder);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    // A fresh server and cli.json for each row, since a CannedServer answers only one connection.
    CannedServer canned(row.reply);
    ASSERT_TRUE(cli::write_cli_json(folder, canned.port(), kToken));
    auto printed = forward({"open"});
    EXPECT_EQ(printed.result.delivered, row.delivered);
    if (row.delivered) {
      EXPECT_EQ(printed.result.code, row.code);
    }
    EXPECT_EQ(printed.out, row.out);
    EXPECT_EQ(printed.err, row.err);
  }
}

// A channel that takes the connection and closes it (or resets it) before any answer: an instance
// runs but could not take the words. The client says so, and starts no second shell.
TEST_F(CliChannel, ClientSaysBusyWhenTheChannelClosesOnIt) {
  const std::string folder = channel_folder(data_.path);
  fs::create_directories(folder);
  struct Row {
    const char* name;
    bool reset;
    std::vector<std::string> argv;
  } rows[] = {
      {"closed, a command", false, {"quillmoor", "help"}},
      {"reset, a command", true, {"quillmoor", "help"}},
      {"closed, a word that starts the shell", false, {"quillmoor", "open"}},
      {"reset, no words", true, {"quillmoor"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    {
      // First through cli_forward alone: not delivered, marked busy, and nothing printed.
      CannedServer canned("", row.reset);
      ASSERT_TRUE(cli::write_cli_json(folder, canned.port(), kToken));
      auto printed = forward({"help"});
      EXPECT_FALSE(printed.result.delivered);
      EXPECT_TRUE(printed.result.busy);
      EXPECT_EQ(printed.out + printed.err, "");
    }
    // Then through main_routine with a shell starter that records being called. Every argv, even
    // one whose words would start the shell, must end with the busy message and status 75 and
    // start no shell.
    CannedServer canned("", row.reset);
    ASSERT_TRUE(cli::write_cli_json(folder, canned.port(), kToken));
    std::vector<std::string> argv = row.argv;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    bool shell_started = false;
    testing::internal::CaptureStderr();
    int status = startup::main_routine(static_cast<int>(args.size()), args.data(), [&](auto) {
      shell_started = true;
      return 0;
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Quillmoor is busy. Try again.\n");
    EXPECT_EQ(status, 75);
    EXPECT_FALSE(shell_started);
  }
}

TEST_F(CliChannel, ClientWithoutARunningInstanceIsNotDelivered) {
  const std::string folder = channel_folder(data_.path);
  fs::create_directories(folder);
  auto expect_silent_failure = [](const char* name) {
    SCOPED_TRACE(name);
    auto printed = forward({"open"});
    EXPECT_FALSE(printed.result.delivered);
    EXPECT_EQ(printed.out + printed.err, "");
  };
  // No cli.json at all.
  expect_silent_failure("no cli.json");

  uint16_t stale_port;
  {
    auto server = start();
    ASSERT_TRUE(server);
    stale_port = server->port();
    // A live server whose token differs from the one published, so the request is refused with no
    // answer.
    ASSERT_TRUE(cli::write_cli_json(folder, stale_port, "ffffffffffffffffffffffffffffffff"));
    expect_silent_failure("wrong token");
  }
  // The server is gone, so the published port no longer takes the connection.
  expect_silent_failure("stale port");

  // A port out of range fails when the file is read, before any connection is tried.
  std::ofstream(folder + "/cli.json", std::ios::trunc) << R"({"port":70000,"token":"t"})";
  expect_silent_failure("port out of range");
}

TEST_F(CliChannel, OpenedChannelPublishesItself) {
  const std::string folder = channel_folder(data_.path);
  cli::open_command_channel(app_);  // no data folder yet: stays closed
  EXPECT_FALSE(fs::exists(folder + "/cli.json"));

  fs::create_directories(folder);
  // With the folder in place the channel opens and writes cli.json there as 0600; a hello sent
  // through cli_forward then shows the file leads to the live server.
  cli::open_command_channel(app_);
  struct stat info {};
  ASSERT_EQ(::stat((folder + "/cli.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  desktop::last_gnome_hello_ms = 0;
  auto printed = forward({"gnome-hello"});
  EXPECT_TRUE(printed.result.delivered);
  EXPECT_EQ(printed.result.code, 0);
  EXPECT_NE(desktop::last_gnome_hello_ms.load(), 0u);
}

}  // namespace
}  // namespace qm
