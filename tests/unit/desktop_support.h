// For tests that need a real display: the application loop on the test thread while a scenario runs
// on a worker, programs run with an argument vector, and the key-recording window of fixtures/.
// The display comes from tests/desktop/*.sh, which set QM_TEST_X11 or QM_TEST_WAYLAND.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "test_support.h"

namespace qm::test {

// Skips the test unless the desktop test script that prepares this display runs it.
#define QM_NEEDS_DISPLAY(var)                                                     \
  if (std::getenv(var) == nullptr) GTEST_SKIP() << "runs under tests/desktop/ (" var ")"

template <class Pred>
bool wait_until(std::chrono::milliseconds limit, Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Ran {
  int status = -1;  // exit status, -1 when it could not start or was killed
  std::string out;
};

// Runs a program without a shell. With `input` it goes to its stdin and the output is dropped
// (xclip -i leaves a child behind that would hold a pipe open). The pipe is close-on-exec: a web
// process the shell launches meanwhile on another thread must not keep its write end, or the read
// waits for that process to end (a minute for the message window's).
inline Ran run_program(const std::vector<std::string>& argv, const std::optional<std::string>& input = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  const int child_end = input ? ends[0] : ends[1];
  const int our_end = input ? ends[1] : ends[0];
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, child_end, input ? 0 : 1);
  if (input) ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(child_end);
  if (started != 0) {
    ::close(our_end);
    return {};
  }
  Ran ran;
  if (input) {
    (void)!::write(our_end, input->data(), input->size());
  } else {
    char buffer[65536];
    for (ssize_t n; (n = ::read(our_end, buffer, sizeof buffer)) > 0;) ran.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(our_end);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// The application with a hidden drawer window, its loop on this thread; the scenario runs on a
// worker and the loop ends with it.
inline void run_with_app_loop(std::function<void(app::App)> scenario) {
  app::WindowConfig picker;
  picker.label = "picker";
  picker.page = "hud.html";
  picker.title = "Quillmoor";
  picker.visible = false;
  app::Config config;
  config.identifier = "com.quillmoorapp.desktop";
  config.windows = {picker};
  app::Builder builder;
  builder.setup([&scenario](app::App app) -> Result<void> {
    std::thread([app, &scenario] {
      scenario(app);
      app.exit(0);
    }).detach();
    return {};
  });
  auto ran = builder.run(config);
  ASSERT_TRUE(ran) << ran.error().text;
}

// fixtures/key_recorder.py in a window of its own; it has the focus once started.
class KeyRecorder {
 public:
  // With `entry` the window holds a one-line text entry instead of a text view; a `slow` one reads
  // each key late, as on a loaded machine.
  explicit KeyRecorder(const std::string& folder, bool entry = false, bool slow = false)
      : log_(folder + "/keys.log") {
    std::string script = std::string(QM_TEST_FIXTURES) + "/key_recorder.py";
    std::vector<const char*> argv = {"/usr/bin/python3", script.c_str(), log_.c_str()};
    if (entry) argv.push_back("--entry");
    if (slow) argv.push_back("--slow");
    argv.push_back(nullptr);
    g_spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                  nullptr);
  }
  KeyRecorder(const KeyRecorder&) = delete;
  KeyRecorder& operator=(const KeyRecorder&) = delete;
  ~KeyRecorder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool saw(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return wait_until(limit, [&] { return std::ranges::count(lines(), line) > 0; });
  }
  // The key presses in order.
  std::vector<std::string> presses() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      if (line.starts_with("press ")) out.push_back(line.substr(6));
    }
    return out;
  }

 private:
  std::string log_;
  GPid pid_ = 0;
};

}  // namespace qm::test
