// Runs the real quillmoor-host on a throwaway data folder and talks to it through pipes, as the shell does.
// Every line the host writes is checked on the way in: valid UTF-8, one JSON object, and pushes carry no id.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/base.h"

extern char** environ;

namespace qm::host_test {

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds kDeadline{10};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmoor-host-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One request line as the shell writes it.
inline std::string request_line(std::uint64_t id, std::string_view method, const Json& params = Json::object()) {
  return dump_json(Json{{"id", id}, {"method", method}, {"params", params}});
}

// The first bytes of a PNG declaring this size (8-bit RGBA): all a picture bomb of a few bytes needs.
inline std::string png_header(std::uint32_t width, std::uint32_t height) {
  std::string head("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t n : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) head.push_back(static_cast<char>((n >> shift) & 0xFF));
  return head + std::string("\x08\x06\0\0\0", 5);
}

// What `settings` answers while nothing is set: the unset hover keys read as the usual look's defaults.
inline Json default_settings() {
  return {{"hoverEffectStyle", "grain"},
          {"hoverEffectIntensity", "balanced"},
          {"hoverEffectTone", "accent"},
          {"hoverEffectSpeed", "quick"},
          {"captureRulesEnabled", true},
          {"checkUpdates", true}};
}

// The names of the pushes that came before a reply, in order.
inline std::vector<std::string> push_names(const std::vector<Json>& lines) {
  std::vector<std::string> names;
  for (const auto& line : lines)
    if (line.contains("event")) names.push_back(line["event"].get<std::string>());
  return names;
}

struct Exit {
  int status = -1;                  // exit status, or -signal
  std::vector<Json> lines;          // what stdout still held
  std::string log;                  // all of stderr
};

class HostProcess {
 public:
  // `wrapper` runs the host through another program first (e.g. {"unshare", "-rn"}), found on PATH.
  explicit HostProcess(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
                       const std::vector<std::string>& wrapper = {}) {
    ::signal(SIGPIPE, SIG_IGN);  // a host that already ended must fail our writes, not kill the tests
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> argv_text = wrapper;
    argv_text.push_back(QM_HOST_BINARY);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    // A variable in `extra_env` replaces ours: getenv would find the first of two.
    auto replaced = [&](std::string_view entry) {
      const auto equals = entry.find('=');
      if (equals == std::string_view::npos) return false;
      const auto name = entry.substr(0, equals + 1);
      return std::ranges::any_of(extra_env, [&](const std::string& extra) { return extra.starts_with(name); });
    };
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with("QUILLMOOR_HOST_TRACE=") && !replaced(*e)) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    auto argv = pointers(argv_text);
    auto envp = pointers(env_text);
    if (::posix_spawnp(&pid_, argv_text[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      ADD_FAILURE() << "cannot start " << argv_text[0];
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    // Drained all along: a host logging more than a pipe holds must not stall waiting for us.
    log_reader_ = std::thread([this] {
      char chunk[4096];
      for (ssize_t n; (n = ::read(stderr_, chunk, sizeof chunk)) > 0;) {
        std::lock_guard lock(log_mutex_);
        log_.append(chunk, static_cast<std::size_t>(n));
      }
    });
  }

  // The usual start: a data folder and nothing else.
  static std::vector<std::string> data_dir_args(const std::filesystem::path& dir) {
    return {"--data-dir", dir.string()};
  }

  ~HostProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (log_reader_.joinable()) log_reader_.join();
    for (int fd : {stdin_, stdout_, stderr_})
      if (fd >= 0) ::close(fd);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  void send(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = ::write(stdin_, rest.data(), rest.size());
      if (n <= 0) {
        ADD_FAILURE() << "cannot write to the host";
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Writes a line without failing the test when the host is gone; false then.
  bool try_send(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = ::write(stdin_, rest.data(), rest.size());
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  pid_t pid() const { return pid_; }

  // Ends the process at once, as a crash or a power cut would.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Ends the host's input early (finish() does it otherwise). Call it from one thread only.
  void close_input() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The next line from the host, or nothing at end of output or when the deadline passes.
  std::optional<Json> read_line(Clock::time_point deadline = Clock::now() + kDeadline) {
    for (;;) {
      if (auto end = out_buffer_.find('\n'); end != std::string::npos) {
        std::string line = out_buffer_.substr(0, end);
        out_buffer_.erase(0, end + 1);
        return checked(line);
      }
      if (!fill(stdout_, out_buffer_, deadline)) return std::nullopt;
    }
  }

  struct Reply {
    Json message;             // the reply line; null when none came
    std::vector<Json> before;  // lines that came first (pushes, other replies)
  };

  // Reads until the reply to `id`.
  Reply await_reply(std::uint64_t id) {
    Reply reply;
    const auto deadline = Clock::now() + kDeadline;
    while (auto line = read_line(deadline)) {
      if (line->contains("id") && (*line)["id"] == id) {
        reply.message = std::move(*line);
        return reply;
      }
      reply.before.push_back(std::move(*line));
    }
    ADD_FAILURE() << "no reply to request " << id;
    return reply;
  }

  Reply call(std::string_view method, const Json& params = Json::object()) {
    const std::uint64_t id = next_id_++;
    send(request_line(id, method, params));
    return await_reply(id);
  }

  // The result of a call that must succeed.
  Json result(std::string_view method, const Json& params = Json::object()) {
    Reply reply = call(method, params);
    EXPECT_TRUE(reply.message.contains("result")) << method << ": " << reply.message;
    return reply.message.value("result", Json(nullptr));
  }

  // The error text of a call that must fail.
  std::string error(std::string_view method, const Json& params = Json::object()) {
    Reply reply = call(method, params);
    EXPECT_TRUE(reply.message.contains("error") && reply.message["error"].is_string()) << method << ": " << reply.message;
    return reply.message.value("error", std::string());
  }

  // Closes stdin, collects what is left on stdout and stderr, and waits for the process to end.
  Exit finish() {
    Exit exit;
    close_input();
    const auto deadline = Clock::now() + kDeadline;
    while (auto line = read_line(deadline)) exit.lines.push_back(std::move(*line));
    if (pid_ > 0 && stdout_eof_) {
      int status = 0;
      // Both pipes reached their end, so the process is exiting: this wait is short.
      ::waitpid(pid_, &status, 0);
      exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      pid_ = -1;
      log_reader_.join();  // the process is gone, so its stderr has ended
      exit.log = log_;
    } else {
      ADD_FAILURE() << "the host did not end";
    }
    return exit;
  }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  }

  // Appends what `fd` has; false at end of input or when the deadline passed.
  bool fill(int fd, std::string& buffer, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd poller{.fd = fd, .events = POLLIN, .revents = 0};
    if (left <= 0 || ::poll(&poller, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[1 << 16];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      if (fd == stdout_) stdout_eof_ = true;
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  static Json checked(const std::string& line) {
    EXPECT_TRUE(is_valid_utf8(line)) << "the host wrote invalid UTF-8";
    Json message = parse_json(line);
    EXPECT_TRUE(message.is_object()) << "the host wrote a line that is not a JSON object: " << line;
    if (message.is_object() && message.contains("event")) {
      EXPECT_FALSE(message.contains("id")) << "a push carries an id: " << line;
    }
    return message;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::thread log_reader_;
  std::mutex log_mutex_;
  std::string log_;  // guarded by log_mutex_
  bool stdout_eof_ = false;
  std::string out_buffer_;
  std::uint64_t next_id_ = 1000;
};

// Holds the write lock of the host's database, as another program's long transaction would: the host's
// reads go on, its writes wait (up to its busy timeout) until release().
class DatabaseWriteLock {
 public:
  explicit DatabaseWriteLock(const std::filesystem::path& data_dir) {
    sqlite3* raw = nullptr;
    const bool opened = sqlite3_open((data_dir / "quillmoor.db").c_str(), &raw) == SQLITE_OK;
    db_.reset(raw);
    if (!opened) {
      ADD_FAILURE() << "cannot open the host's database";
      return;
    }
    sqlite3_busy_timeout(raw, 5000);
    EXPECT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void release() { EXPECT_EQ(sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK); }

 private:
  Owned<sqlite3, sqlite3_close> db_;
};

}  // namespace qm::host_test
