/*
 * Tests for the page command layer: decoding arguments against a command's declared types, the URL
 * gate behind open_url, the app_info report built from environment variables, and how dispatch
 * routes commands and settles replies. Several tests give a detached app a host link made of two
 * pipes. Requests the link writes land in one pipe, which the test may read, and replies the test
 * writes go into the other, where host_reader_loop matches them to pending calls by id. Small
 * app::Reply subclasses turn resolve and reject into flags, promises or counters, so each test can
 * wait for an outcome with a time limit.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <future>
#include <thread>

#include "link/turns.h"
#include "link/commands.h"
#include "clipboard/wayland.h"
#include "link/host.h"
#include "shell/vault_hello.h"
#include "desktop_support.h"
#include "test_support.h"

namespace qm::commands {
namespace {

// A command with one argument of each kind, to show the decoding rules.
const Command kProbe{"probe",
                     false,
                     {{"text", ArgType::text},
                      {"flag", ArgType::flag},
                      {"count", ArgType::whole},
                      {"size", ArgType::number},
                      {"files", ArgType::texts, true},
                      {"picture", ArgType::text, true}},
                     nullptr};

// Each row starts from a set holding all four required arguments and changes or removes one key,
// so any error a row expects can only come from that key.
TEST(Commands, ArgumentDecoding) {
  struct Row {
    const char* name;
    Json args;
    std::optional<std::string> error;
  };
  // The optional files and picture are left out here, which shows that leaving out an optional
  // argument is accepted.
  const Json good = {{"text", "a"}, {"flag", true}, {"count", 3}, {"size", 2.5}};
  auto with = [&](const char* key, Json value) {
    Json j = good;
    j[key] = std::move(value);
    return j;
  };
  auto without = [&](const char* key) {
    Json j = good;
    j.erase(key);
    return j;
  };
  // The rows fix these rules: null on an optional argument passes like absence, but null on a
  // required one is a type error. A flag must be a JSON boolean, not the text "true". A whole
  // number refuses both -1 and 1.5. A texts list fails if any element is not a text.
  const Row rows[] = {
      {"all present", good, {}},
      {"optional null counts as absent", with("files", nullptr), {}},
      {"optional list of texts", with("files", Json::array({"/a", "/b"})), {}},
      {"missing flag", without("flag"), "command probe is missing the argument flag"},
      {"flag as text", with("flag", "true"), "command probe: the argument flag must be true or false"},
      {"required text null", with("text", nullptr), "command probe: the argument text must be a text"},
      {"negative whole number", with("count", -1), "command probe: the argument count must be a whole number"},
      {"fraction for whole number", with("count", 1.5), "command probe: the argument count must be a whole number"},
      {"list with a number", with("files", Json::array({"/a", 1})),
       "command probe: the argument files must be a list of texts"},
      {"optional of the wrong type", with("picture", 5), "command probe: the argument picture must be a text"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = decode_args(kProbe, row.args);
    if (row.error) {
      ASSERT_FALSE(got.has_value());
      // The error text names the command and the argument, so comparing the whole text checks
      // both.
      EXPECT_EQ(got.error().text, *row.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      // No row supplies picture, so decoding leaves an absent optional argument out of the result
      // rather than filling it with null.
      EXPECT_FALSE(got->contains("picture"));
    }
  }
}

TEST(Commands, RpcNeedsMethodAndParams) {
  auto table = command_table();
  // The command is found by its name in the table; decoding then follows that entry's own argument
  // list.
  auto rpc = std::ranges::find(table, std::string_view("rpc"), &Command::name);
  ASSERT_NE(rpc, table.end());
  EXPECT_TRUE(rpc->async);
  // params is required, yet null satisfies it: what counts is that the key is present, not its
  // value.
  EXPECT_TRUE(decode_args(*rpc, {{"method", "settings"}, {"params", nullptr}}).has_value());
  EXPECT_EQ(decode_args(*rpc, {{"method", "settings"}}).error().text, "command rpc is missing the argument params");
}

// Only lowercase http, https, tel and mailto are accepted, and https needs something after the
// slashes. Any whitespace or control character refuses the URL, including a no-break space, an em
// space and the C1 character U+0085. Non-ASCII letters in a web host still pass.
TEST(Commands, OpenUrlAcceptsOnlyWebMailAndCalls) {
  struct Row {
    std::string url;
    bool accepted;
  };
  // For tel, an optional leading + is followed by 7 to 16 digits only: tel:123456 (6 digits) and
  // 17 digits fail, while 1234567890123456 (16) passes. mailto needs one @ and a dotted domain,
  // with ASCII address characters only. Its optional query is subject and body pairs, each used at
  // most once and each with an =. Values need valid percent escapes other than %00, and may not
  // hold ?, =, $, backticks, quotes, ; or whitespace. An empty value is allowed, but an empty
  // query is not.
  const Row rows[] = {
      {"https://example.org/a?b=c", true},
      {"http://x", true},
      {"https://", false},
      {"HTTPS://example.org", false},
      {"ftp://example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://example.org/a b", false},
      {" https://example.org", false},
      {"https://example.org/\t", false},
      {"https://exa\u00a0mple.org", false},   // no-break space
      {"https://exa\u2003mple.org", false},   // em space
      {"https://example.org/\u0085", false},  // C1 control
      {"https://b\u00fccher.example", true},
      {"tel:+123456", true},
      {"tel:1234567", true},
      {"tel:123456", false},
      {"tel:12345678901234567", false},
      {"tel:1234567890123456", true},
      {"tel:123-4567", false},
      {"tel:+12+34567", false},
      {"mailto:a.b@example.org", true},
      {"mailto:ab@example", false},
      {"mailto:a@b@example.org", false},
      {"mailto:@example.org", false},
      {"mailto:a@example.org?subject=x", true},
      {"mailto:a@example.org?subject=Quillmoor%3A%20Bug%20Report&body=What%3F%0A%0AQuillmoor%20v1.0.2", true},
      {"mailto:a@example.org?body=it's%20(fine)!&subject=", true},
      {"mailto:a@example.org?", false},
      {"mailto:a@example.org?subject", false},
      {"mailto:a@example.org?cc=b@example.org", false},
      {"mailto:a@example.org?subject=a&subject=b", false},
      {"mailto:a@example.org?subject=a&", false},
      {"mailto:a@example.org?subject=a?b", false},
      {"mailto:a@example.org?subject=a=b", false},
      {"mailto:a@example.org?subject=%2", false},
      {"mailto:a@example.org?subject=%zz", false},
      {"mailto:a@example.org?subject=%00", false},
      {"mailto:a@example.org?subject=$(id)", false},
      {"mailto:a@example.org?subject=`id`", false},
      {"mailto:a@example.org?subject=a\"b", false},
      {"mailto:a@example.org?subject=a;b", false},
      {"mailto:a@example.org?subject=a b", false},
      {"mailto:a@example.org?subject=a\nb", false},
      {"mailto:?subject=a", false},
      {"mailto:a,b@example.org", false},
      {"mailto:jos\u00e9@example.org", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto got = check_openable_url(row.url);
    EXPECT_EQ(got.has_value(), row.accepted);
    // Every refusal carries this one text, whatever rule failed.
    if (!got) {
      EXPECT_EQ(got.error().text, "Only web pages, mail and calls open");
    }
  }
}

// With XDG_SESSION_TYPE unset, the session is reported as an empty text rather than left out, and
// the desktop is read from XDG_CURRENT_DESKTOP.
TEST(Commands, AppInfoWithoutSessionType) {
  test::EnvGuard env;
  env.set("XDG_SESSION_TYPE", std::nullopt).set("XDG_CURRENT_DESKTOP", "sway").set("WAYLAND_DISPLAY", "wayland-9");
  Json info = app_info();
  EXPECT_EQ(info["version"], "1.0.2");
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(info["session"], "");
  EXPECT_EQ(info["desktop"], "sway");
  EXPECT_EQ(info["composited"], true);
}

// What the pages may promise: where keywords can be heard, and whether copies reach us only
// through XWayland (no data-control watch runs in this process, and no connector says hello).
TEST(Commands, AppInfoSaysWhatThisDesktopAllows) {
  // Keyword expansion is everywhere with DISPLAY alone, x11Apps with both DISPLAY and
  // WAYLAND_DISPLAY, and none when DISPLAY is unset or empty. Every row with WAYLAND_DISPLAY
  // expects copies to come only through XWayland.
  struct Row {
    const char* name;
    const char* display;
    const char* wayland;
    const char* expansion;
    bool xwayland_only;
  } rows[] = {
      {"X11 session", ":0", nullptr, "everywhere", false},
      {"Wayland with XWayland", ":0", "wayland-1", "x11Apps", true},
      {"Wayland without XWayland", nullptr, "wayland-1", "none", true},
      {"an empty DISPLAY is none", "", "wayland-1", "none", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::EnvGuard env;
    env.set("DISPLAY", row.display).set("WAYLAND_DISPLAY", row.wayland).set("XDG_CURRENT_DESKTOP", "sway");
    Json info = app_info();
    EXPECT_EQ(info["keywordExpansion"], row.expansion);
    EXPECT_EQ(info["xwaylandCopiesOnly"], row.xwayland_only);
  }
}

// Under sway (tests/desktop/clipboard_wayland_test.sh): once the data-control watch runs, copies made
// in Wayland apps are seen too, so the pages must not say that only XWayland copies are.
TEST(AppInfoWayland, CopiesAreSeenEverywhereOnceTheDataControlWatchRuns) {
  // The macro skips the test unless QM_TEST_WAYLAND is set, which happens only when the sway
  // desktop script runs it.
  QM_NEEDS_DISPLAY("QM_TEST_WAYLAND");
  // The watch's first selection is the one already there: it reports nothing, so no host is needed.
  auto app = app::App::detached({});
  {
    // GNOME keeps its clipboard to itself: no watch starts there.
    test::EnvGuard env;
    env.set("XDG_CURRENT_DESKTOP", "GNOME");
    wayland::start_wayland_watch(app);
    // The watch did not start under GNOME, so the report still says copies come only through
    // XWayland.
    EXPECT_EQ(app_info()["xwaylandCopiesOnly"], true);
  }
  wayland::start_wayland_watch(app);
  // Started again outside the GNOME scope, the watch runs, and the same report now says false.
  EXPECT_EQ(app_info()["xwaylandCopiesOnly"], false);
}

// dispatch returns false for a name it does not know. Probe sets the flag on either resolve or
// reject, so any call on the reply would show.
TEST(Commands, UnknownCommandIsNotHandled) {
  auto app = app::App::detached({});
  bool ran = false;
  struct Probe : app::Reply {
    bool* ran;
    explicit Probe(bool* r) : ran(r) {}
    void resolve(Json) override { *ran = true; }
    void reject(std::string) override { *ran = true; }
  };
  EXPECT_FALSE(dispatch(app, {"no_such_command", Json::object(), "picker", std::make_shared<Probe>(&ran)}));
  EXPECT_FALSE(ran);
}

// open_url is synchronous, so its rejection is already in the reply when dispatch returns, and the
// test reads it without waiting. A refused scheme and a missing argument both reject through the
// reply while dispatch still returns true: true means only that the name was known.
TEST(Commands, SyncCommandAnswersBeforeDispatchReturns) {
  auto app = app::App::detached({});
  struct Capture : app::Reply {
    std::optional<Json> value;
    std::optional<std::string> error;
    void resolve(Json v) override { value = std::move(v); }
    void reject(std::string e) override { error = std::move(e); }
  };
  auto reply = std::make_shared<Capture>();
  ASSERT_TRUE(dispatch(app, {"open_url", Json{{"url", "gopher://x"}}, "picker", reply}));
  EXPECT_EQ(reply->error, "Only web pages, mail and calls open");
  auto missing = std::make_shared<Capture>();
  ASSERT_TRUE(dispatch(app, {"open_url", Json::object(), "picker", missing}));
  EXPECT_EQ(missing->error, "command open_url is missing the argument url");
}

// Clipboard writes from a page wait for a named action under way (a stack paste whose keys are still
// on their way), so they cannot put their clip in its place.
TEST(Commands, ClipboardWritesTakeTheirTurnWithNamedActions) {
  auto app = app::App::detached({});
  struct Settled : app::Reply {
    std::promise<std::string> outcome;
    void resolve(Json v) override { outcome.set_value(dump_json(v)); }
    void reject(std::string e) override { outcome.set_value(e); }
  };
  std::promise<void> gate;
  // The job holds the turn until the gate opens. It waits on a shared future, so the lambda holds
  // a copyable object.
  actions::run_in_turn(app, [opened = gate.get_future().share()] { opened.wait(); });
  std::vector<std::future<std::string>> outcomes;
  for (const char* command : {"copy", "paste"}) {
    auto reply = std::make_shared<Settled>();
    outcomes.push_back(reply->outcome.get_future());
    // The file path does not exist. The test only needs some answer once the turn is free, and
    // Settled records a resolve and a reject alike as text.
    Json args = {{"text", "x"}, {"plain", false}, {"direct", false}, {"files", {"/no/such/file"}}};
    ASSERT_TRUE(dispatch(app, {command, args, "picker", reply}));
  }
  // 100 ms with no answer from either command shows that both wait behind the held turn.
  for (auto& outcome : outcomes)
    EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "answered while an action held its turn";
  // Opening the gate ends the blocking job. Both clipboard commands then settle within 30 seconds.
  gate.set_value();
  for (auto& outcome : outcomes) EXPECT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// Page host calls hold no worker while the host thinks: more of them than there are workers, against a
// host that does not answer, leave the pool free for a paste.
TEST(Commands, WaitingHostCallsHoldNoWorker) {
  auto app = app::App::detached({});
  // Nothing is ever written into from_host and nothing reads to_host here, so every search call
  // stays pending.
  int to_host[2], from_host[2];
  ASSERT_EQ(::pipe2(to_host, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_host, O_CLOEXEC), 0);
  auto state = std::make_shared<host::AppState>();
  state->pending = std::make_shared<host::PendingReplies>();
  state->stdin_fd = to_host[1];
  app.manage<host::AppState>(state);
  std::thread reader([&] { host::host_reader_loop(from_host[0], *state, {}); });
  struct Counted : app::Reply {
    std::atomic<int>& settled;
    explicit Counted(std::atomic<int>& n) : settled(n) {}
    void resolve(Json) override { ++settled; }
    void reject(std::string) override { ++settled; }
  };
  std::atomic<int> settled{0};
  // 32 calls are meant to exceed the worker count. If each held a worker while waiting, the job
  // spawned below could not run until the calls gave up.
  constexpr int kCalls = 32;
  for (int i = 0; i < kCalls; ++i)
    ASSERT_TRUE(dispatch(app, {"rpc", Json{{"method", "search"}, {"params", Json::object()}}, "picker",
                               std::make_shared<Counted>(settled)}));
  std::promise<int> ran;
  // The job records how many calls had settled when it ran. 0 shows it ran while all 32 were still
  // waiting.
  app.spawn([&] { ran.set_value(settled.load()); });
  auto when = ran.get_future();
  ASSERT_EQ(when.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(when.get(), 0) << "the job waited for the host calls to give up";
  ::close(from_host[1]);  // the host's output ends: the calls fail now
  // The reader loop returns once its input reaches end of file. Joining it first means the
  // failures it hands out are under way before the count is polled.
  reader.join();
  // Each call settles once, so the count reaches exactly kCalls.
  EXPECT_TRUE(test::wait_until(std::chrono::seconds(30), [&] { return settled.load() == kCalls; }));
  ::close(to_host[0]);
  ::close(to_host[1]);
}

// A host link over two pipes: the test reads the request lines the link writes and answers them.
class PipeHost {
 public:
  // The same wiring as above, but here the test reads request lines from to_host_[0] and writes
  // replies into from_host_[1]. The reader thread starts last, after state_ is complete and
  // managed.
  PipeHost() {
    EXPECT_EQ(::pipe2(to_host_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_host_, O_CLOEXEC), 0);
    state_ = std::make_shared<host::AppState>();
    state_->pending = std::make_shared<host::PendingReplies>();
    state_->stdin_fd = to_host_[1];
    app_.manage<host::AppState>(state_);
    reader_ = std::thread([this] { host::host_reader_loop(from_host_[0], *state_, {}); });
  }
  // The reader is stopped before the request pipe is closed, so it never runs on a torn-down link.
  ~PipeHost() {
    stop();
    ::close(to_host_[0]);
    ::close(to_host_[1]);
  }
  // Not copyable, because the reader thread captures this.
  PipeHost(const PipeHost&) = delete;
  PipeHost& operator=(const PipeHost&) = delete;

  const app::App& app() const { return app_; }

  // The next request line, or null when none comes within `wait`.
  Json request(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // A line already buffered by an earlier read is returned before any new read, so two
      // requests arriving in one chunk are both delivered in order.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        Json line = Json::parse(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        return line;
      }
      // The remaining time is worked out again on each pass. For example, with a 200 ms wait and
      // 150 ms already spent on an incomplete line, poll gets 50 ms.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd in{to_host_[0], POLLIN, 0};
      // A deadline already past, a poll timeout and a poll error all give a null Json; the 200 ms
      // check in the vault test relies on that null.
      if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0) return Json();
      char chunk[4096];
      const ssize_t got = ::read(to_host_[0], chunk, sizeof chunk);
      // End of file or a read error also gives null, and any partial line stays in buffer_.
      if (got <= 0) return Json();
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  void answer(const Json& reply) {
    // One JSON object per line, ended by a newline: the framing the reader loop splits on.
    const std::string line = dump_json(reply) + "\n";
    ASSERT_EQ(::write(from_host_[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // The host's output ends: the reader fails what waits and refuses what comes.
  void stop() {
    // joinable is false after the first call, so the destructor's second stop does nothing after
    // an explicit stop.
    if (!reader_.joinable()) return;
    ::close(from_host_[1]);
    reader_.join();
  }

 private:
  app::App app_ = app::App::detached({});
  // These stay -1 until pipe2 fills them in the constructor.
  int to_host_[2] = {-1, -1};
  int from_host_[2] = {-1, -1};
  std::shared_ptr<host::AppState> state_;
  std::thread reader_;
  // Bytes read past the last newline returned, kept for the next request.
  std::string buffer_;
};

struct Outcome : app::Reply {
  // Wrapping the rejection text as Json lets a resolved value and a rejection compare against one
  // pair type.
  std::promise<std::pair<bool, Json>> settled;  // resolved?, the value or the rejection text
  void resolve(Json v) override { settled.set_value({true, std::move(v)}); }
  void reject(std::string e) override { settled.set_value({false, Json(std::move(e))}); }
};

// Sends the command with no arguments from the picker window and waits up to 30 seconds. A command
// that never answers yields {false, "no answer"}, so the comparison fails instead of the test
// blocking.
std::pair<bool, Json> run_command(const app::App& app, const std::string& name) {
  auto reply = std::make_shared<Outcome>();
  auto settled = reply->settled.get_future();
  EXPECT_TRUE(dispatch(app, {name, Json::object(), "picker", reply}));
  if (settled.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, Json("no answer")};
  return settled.get();
}

// Without a platform signer: availability is false and enabling and unlocking refuse with the exact
// text, none of them writing to the host. Switching off asks the host first and takes its answer;
// with the host stopped it rejects with the link's text.
TEST(VaultHello, OnlySwitchingOffReachesTheHost) {
  PipeHost host;
  // Enabling and unlocking refuse with the kOnlyOnWindows text.
  const std::pair<bool, Json> refused{false, Json(std::string(vault_hello::kOnlyOnWindows))};
  // Availability resolves with false rather than rejecting.
  EXPECT_EQ(run_command(host.app(), "hello_available"), std::make_pair(true, Json(false)));
  EXPECT_EQ(run_command(host.app(), "vault_hello_enable"), refused);
  EXPECT_EQ(run_command(host.app(), "vault_hello_unlock"), refused);
  // 200 ms with no request line shows that none of the three commands wrote to the host.
  EXPECT_TRUE(host.request(std::chrono::milliseconds(200)).is_null()) << "a quick-unlock command called the host";

  struct Row {
    const char* name;
    Json reply;  // without the id
    std::pair<bool, Json> expected;
  };
  // A successful disable resolves with null whatever the host's result holds. A host error rejects
  // with the host's own text.
  const Row rows[] = {
      {"switched off", {{"result", {{"ok", true}}}}, {true, Json(nullptr)}},
      {"the host's error", {{"error", "no vault here"}}, {false, Json("no vault here")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // run_command blocks until the reply comes, so it runs on another thread while this one reads
    // the request and answers it.
    auto outcome = std::async(std::launch::async, [&] { return run_command(host.app(), "vault_hello_disable"); });
    Json request = host.request();
    ASSERT_EQ(request.value("method", ""), "vaultQuickDisable");
    EXPECT_EQ(request["params"], Json::object());
    Json reply = row.reply;
    // The reply carries the request's id, which is how the reader matches it to the waiting call.
    reply["id"] = request["id"];
    host.answer(reply);
    EXPECT_EQ(outcome.get(), row.expected);
  }
  host.stop();
  // With the reader stopped, the call is refused at once with the link's text; no request line is
  // read or answered.
  EXPECT_EQ(run_command(host.app(), "vault_hello_disable"), std::make_pair(false, Json("The host process stopped")));
}

// A platform's signature goes as lowercase hex; the answer is the reply's `result` text, else "failed".
TEST(VaultHello, SignatureGoesAsHexAndTheResultTextComesBack) {
  PipeHost host;
  struct Row {
    const char* name;
    Json reply;
    std::pair<bool, Json> expected;
  };
  // A text result passes through unchanged, even when empty. A non-text or null result still
  // resolves, but with "failed". Only an error rejects.
  const Row rows[] = {
      {"ok", {{"result", {{"result", "ok"}}}}, {true, Json("ok")}},
      {"an empty text", {{"result", {{"result", ""}}}}, {true, Json("")}},
      {"not a text", {{"result", {{"result", 1}}}}, {true, Json("failed")}},
      {"no result", {{"result", nullptr}}, {true, Json("failed")}},
      {"the host's error", {{"error", "bad signature"}}, {false, Json("bad signature")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::promise<std::pair<bool, Json>> settled;
    // The length 4 is given explicitly because the first byte is zero and a C string would end
    // there. Each byte becomes two lowercase hex digits, so 0x00 0xff 0x10 0xab go as "00ff10ab".
    vault_hello::send_hello_signature(host.app(), "vaultQuickUnlock", std::string("\x00\xff\x10\xab", 4),
                                      [&settled](Result<Json> answer) {
                                        settled.set_value(answer ? std::make_pair(true, *answer)
                                                                 : std::make_pair(false, Json(answer.error().text)));
                                      });
    Json request = host.request();
    ASSERT_EQ(request.value("method", ""), "vaultQuickUnlock");
    EXPECT_EQ(request["params"], (Json{{"signature", "00ff10ab"}}));
    Json reply = row.reply;
    reply["id"] = request["id"];
    host.answer(reply);
    // The callback fills the promise, and this waits for it with no time limit.
    EXPECT_EQ(settled.get_future().get(), row.expected);
  }
}

}  // namespace
}  // namespace qm::commands
