// The request link to quillmoor-host.
//
// A caller takes an id, parks its completion in PendingReplies and queues one line; nobody waits
// unless it wants to (host_call). One reader thread writes the queued lines as the host takes them,
// matches reply lines to the parked calls, fails those past their deadline and hands pushes on; it
// is also the host's supervisor, starting a new host when one ends. Its writes never block (the pipe
// is non-blocking), so the stdin lock is never held across a wait. Lock order: the stdin lock may be
// held while taking the PendingReplies lock, never the reverse; completions run with neither held.
#include "link/host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/wipe.h"
#include "link/hooks.h"

extern char** environ;

namespace qm::host {

namespace {

constexpr std::string_view kTag = "[host] ";
constexpr size_t kReadBuffer = 8192;
constexpr auto kLastWordsWait = std::chrono::seconds(1);
// A host still running this long after its input closed is killed.
constexpr auto kExitWait = std::chrono::seconds(2);

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

constexpr std::string_view kStopped = "The host process stopped";

std::string no_answer(std::string_view method) { return "The host did not answer " + std::string(method); }


// A reply id is a non-negative whole number; -1 and 2.5 are not ids.
std::optional<uint64_t> reply_id(const Json& line) {
  if (!line.is_object()) return std::nullopt;
  auto found = line.find("id");
  if (found == line.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<uint64_t>();
  if (found->is_number_integer() && found->get<int64_t>() >= 0) return static_cast<uint64_t>(found->get<int64_t>());
  return std::nullopt;
}

Result<Json> reply_outcome(Json& line) {
  if (auto error = line.find("error"); error != line.end()) {
    return fail(error->is_string() ? error->get<std::string>() : std::string("host error"));
  }
  auto result = line.find("result");
  return result == line.end() ? Json(nullptr) : std::move(*result);
}

// Lines hold clip text and secrets: the log gets their length, never their words.
void handle_line(std::string_view line, PendingReplies& pending, const PushHandler& on_push) {
  Json value = parse_json(line);
  if (value.is_discarded()) {
    log_line(kTag, "skipped a line that is not JSON (" + std::to_string(line.size()) + " bytes)");
    return;
  }
  if (auto id = reply_id(value)) {
    auto call = pending.take(*id);
    // Given up on at its deadline: the host refuses a request it reaches that late, so an answer
    // arriving now was sent just before. Nothing waits for it any more.
    if (!call) {
      log_line(kTag, "dropped a late answer to request " + std::to_string(*id) + " (" + std::to_string(line.size()) +
                         " bytes)");
      return;
    }
    call->done(reply_outcome(value));
    return;
  }
  if (value.is_object() && value.contains("event")) {
    if (on_push) on_push(value);
    return;
  }
  log_line(kTag, "skipped a line that is neither an answer nor a push (" + std::to_string(line.size()) + " bytes)");
}

// The reader's output ended: every call still waiting fails, and new ones fail at once until the
// next host is attached.
void fail_waiting_calls(PendingReplies& pending) {
  std::unordered_map<uint64_t, PendingCall> waiting;
  {
    std::lock_guard lock(pending.mutex);
    pending.reading = false;
    waiting.swap(pending.calls);
  }
  for (auto& [id, call] : waiting) call.done(fail(std::string(kStopped)));
}

// Fails the calls whose deadline has passed; answers how long the reader may sleep (-1: no limit).
int expire_calls(PendingReplies& pending) {
  std::vector<PendingCall> expired;
  int timeout = -1;
  {
    std::lock_guard lock(pending.mutex);
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto it = pending.calls.begin(); it != pending.calls.end();) {
      if (it->second.deadline <= now) {
        expired.push_back(std::move(it->second));
        it = pending.calls.erase(it);
      } else {
        next = std::min(next, it->second.deadline);
        ++it;
      }
    }
    pending.reader_wakes_at = next;
    if (next != Clock::time_point::max()) {
      // Rounded up, so the reader never wakes a moment early and sleeps again for nothing.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      timeout = static_cast<int>(std::min<long long>(left, 60'000));
    }
  }
  for (auto& call : expired) call.done(fail(no_answer(call.method)));
  return timeout;
}

struct Ending {
  bool refused = false;  // exited with a non-zero status: its last line says why
  std::string text;      // "ended with status 1", "was ended by signal 9 (Killed)"
};

// Waits for the host to exit; one still running after kExitWait is killed.
Ending reap(int pid) {
  const auto until = std::chrono::steady_clock::now() + kExitWait;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return {false, "ended"};
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      // Bounded: a killed child is gone at once.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    return {false, "was ended by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")"};
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return {code != 0, "ended with status " + std::to_string(code)};
}

// Closes the link to the host that ended; calls wait for a new one or fail with the reason. Lines
// still queued were for it: their calls are failed with the rest of its waiting ones.
void detach_host(AppState& state, Link link, const std::string& reason) {
  {
    std::lock_guard lock(state.stdin_mutex);
    if (state.stdin_fd >= 0) ::close(state.stdin_fd);
    state.stdin_fd = -1;
    state.outgoing.clear();
    state.link = link;
    state.down_reason = reason;
  }
  state.link_changed.notify_all();
}

// "[host] The database ... could not be opened" reads as the sentence after the tag.
std::string without_tag(std::string line) {
  if (line.starts_with('[')) {
    if (auto end = line.find("] "); end != std::string::npos) line.erase(0, end + 2);
  }
  return line;
}

// The host's stderr goes on to ours as it comes; its last line is kept. Owns the pipe; none with -1.
class ErrorPassage {
 public:
  explicit ErrorPassage(int fd) : fd_(fd) {}
  ErrorPassage(const ErrorPassage&) = delete;
  ErrorPassage& operator=(const ErrorPassage&) = delete;
  ~ErrorPassage() { finish(); }

  bool open() const { return fd_ >= 0 && !ended_; }
  int fd() const { return fd_; }

  // One read; at the end of the stream the passage is no longer open.
  void pump() {
    char buffer[kReadBuffer];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      ended_ = true;
      return;
    }
    (void)write_all(STDERR_FILENO, std::string_view(buffer, static_cast<size_t>(n)));
    for (char c : std::string_view(buffer, static_cast<size_t>(n))) {
      if (c == '\n') {
        if (!partial_.empty()) last_ = std::move(partial_);
        partial_.clear();
      } else if (partial_.size() < kKeptLine) {
        partial_.push_back(c);
      }
    }
  }

  // The host's last words follow the end of its output; a child still holding the pipe must not
  // keep us, so this waits at most kLastWordsWait. Closes the pipe.
  void finish() {
    if (fd_ < 0) return;
    const auto until = std::chrono::steady_clock::now() + kLastWordsWait;
    while (open()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) break;
      pump();
    }
    ::close(fd_);
    fd_ = -1;
  }

  std::string last_line() const { return partial_.empty() ? last_ : partial_; }

 private:
  static constexpr size_t kKeptLine = 400;
  int fd_;
  bool ended_ = false;
  std::string partial_;
  std::string last_;
};

// Writes as much of the queued lines as the pipe takes now; never waits. Answers the descriptor to
// wait on for room (-1: nothing left to write). A line whose call was given up on before any of it
// went is dropped unwritten. After a failed write the queued calls fail with the system's reason.
int write_queued(AppState& state) {
  std::vector<PendingCall> broken;
  std::string reason;
  int waiting_on = -1;
  {
    // Held only for writes that return at once: the descriptor cannot be closed under one.
    std::lock_guard lock(state.stdin_mutex);
    PendingReplies& pending = *state.pending;
    const int fd = state.stdin_fd;
    if (fd >= 0 && !state.outgoing.empty()) {
      if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_NONBLOCK) == 0)
        (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    while (fd >= 0 && !state.outgoing.empty()) {
      Outgoing& next = state.outgoing.front();
      if (next.written == 0) {
        std::lock_guard parked(pending.mutex);
        if (!pending.calls.contains(next.id)) {
          state.outgoing.pop_front();
          continue;
        }
      }
      const ssize_t n = ::write(fd, next.line.data() + next.written, next.line.size() - next.written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        waiting_on = fd;
        break;
      }
      if (n < 0) {
        reason = "The host process is not running: " + std::string(std::strerror(errno));
        for (const auto& queued : state.outgoing) {
          if (auto call = pending.take(queued.id)) broken.push_back(std::move(*call));
        }
        state.outgoing.clear();
        break;
      }
      next.written += static_cast<size_t>(n);
      if (next.written == next.line.size()) state.outgoing.pop_front();
    }
    if (state.outgoing.empty() && state.close_when_written && state.stdin_fd >= 0) {
      ::close(state.stdin_fd);
      state.stdin_fd = -1;
    }
  }
  for (auto& call : broken) call.done(fail(reason));
  return waiting_on;
}

// Reads the host's stdout until it ends (passing its stderr on meanwhile, writing the queued lines as
// the host takes them and failing calls at their deadline), then closes it.
void read_host_output(int read_fd, AppState& state, const PushHandler& on_push, ErrorPassage& errors) {
  PendingReplies& pending = *state.pending;
  std::string line;
  char buffer[kReadBuffer];
  bool ok = true;
  while (ok) {
    const int timeout = expire_calls(pending);
    const int write_fd = write_queued(state);
    // The error pipe, when open, comes third; room for the queued lines is waited for last.
    pollfd fds[4] = {{read_fd, POLLIN, 0}, {pending.wake_fd, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
    nfds_t count = 2;
    if (errors.open()) fds[count++] = {errors.fd(), POLLIN, 0};
    if (write_fd >= 0) fds[count++] = {write_fd, POLLOUT, 0};
    if (::poll(fds, count, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) {
      uint64_t woken;
      (void)!::read(pending.wake_fd, &woken, sizeof woken);
    }
    if (errors.open() && fds[2].revents != 0) errors.pump();
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(read_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t start = 0;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      if (buffer[i] != '\n') continue;
      line.append(buffer + start, i - start);
      start = i + 1;
      if (!is_valid_utf8(line)) {
        ok = false;
        break;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      handle_line(line, pending, on_push);
      // A line may answer with a Vault secret: neither the line's capacity, nor the read buffer, nor
      // the parser's frames keep it.
      ::explicit_bzero(line.data(), line.size());
      line.clear();
      wipe_stack_below();
    }
    if (ok) line.append(buffer + start, static_cast<size_t>(n) - start);
    ::explicit_bzero(buffer, static_cast<size_t>(n));
  }
  // A last line without "\n" still counts.
  if (ok && !line.empty() && is_valid_utf8(line)) handle_line(line, pending, on_push);
  ::close(read_fd);
}

// Put together by hand: the params (a copy can be 64 MB) are written out once, not copied into a
// request object first.
std::string request_line(uint64_t id, std::string_view method, const Json& params, std::chrono::milliseconds deadline) {
  const auto expires = Clock::now() + deadline * kExpiresShare / 10;
  std::string line = R"({"id":)" + std::to_string(id) + R"(,"method":)" + dump_json(Json(method)) + R"(,"params":)";
  line += dump_json(params);
  line += R"(,"expires":)" +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(expires.time_since_epoch()).count()) +
          "}\n";
  return line;
}

enum class Written {
  yes,         // parked and queued: `done` now belongs to the link
  restarting,  // nothing done; `done` is still the caller's
  refused,     // nothing queued; `reason` says why and `done` is still the caller's
};

// Parks the call and queues its line for the reader to write; under the stdin lock, so the
// supervisor's sweep after a host ends catches every call that was queued for it. Never waits.
Written write_call(AppState& state, uint64_t id, std::string_view method, const Json& params, Completion& done,
                   std::chrono::milliseconds deadline, std::string& reason) {
  if (state.link == Link::restarting) return Written::restarting;
  if (state.link == Link::down) {
    reason = "The host process is not running: " + state.down_reason;
    return Written::refused;
  }
  std::string line = request_line(id, method, params, deadline);
  PendingReplies& pending = *state.pending;
  {
    std::lock_guard lock(pending.mutex);
    if (!pending.reading) {
      reason = std::string(kStopped);
      return Written::refused;
    }
    const auto due = Clock::now() + deadline;
    if (due < pending.reader_wakes_at) pending.reader_wakes_at = due;
    pending.calls.emplace(id, PendingCall{std::string(method), due, std::move(done)});
  }
  state.outgoing.push_back({id, std::move(line)});
  // The reader writes it, and keeps the new deadline.
  const uint64_t one = 1;
  (void)!::write(pending.wake_fd, &one, sizeof one);
  return Written::yes;
}

}  // namespace

PendingReplies::PendingReplies() : wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd < 0) log_line(kTag, std::string("no eventfd: ") + std::strerror(errno));
}

PendingReplies::~PendingReplies() {
  if (wake_fd >= 0) ::close(wake_fd);
}

std::optional<PendingCall> PendingReplies::take(uint64_t id) {
  std::lock_guard lock(mutex);
  auto found = calls.find(id);
  if (found == calls.end()) return std::nullopt;
  PendingCall call = std::move(found->second);
  calls.erase(found);
  return call;
}

void host_call_async(AppState& state, std::string_view method, Json params, Completion done,
                     std::chrono::milliseconds deadline) {
  const uint64_t id = state.next_id.fetch_add(1);
  std::string reason;
  {
    std::lock_guard lock(state.stdin_mutex);
    switch (write_call(state, id, method, params, done, deadline, reason)) {
      case Written::yes:
        return;
      case Written::restarting:
        reason = "The host process is not running: it is being started again";
        break;
      case Written::refused:
        break;
    }
  }
  done(fail(std::move(reason)));
}

std::chrono::milliseconds reply_deadline(std::string_view method) {
  constexpr std::string_view kWholeHistory[] = {"saveBackup", "openBackup", "restoreBackup", "exportHistory",
                                                "importSnippetFile"};
  constexpr std::string_view kPassword[] = {"vaultUnlock", "vaultSetUp", "vaultChangePassword"};
  if (std::ranges::find(kWholeHistory, method) != std::end(kWholeHistory)) return kWholeHistoryDeadline;
  if (std::ranges::find(kPassword, method) != std::end(kPassword)) return kPasswordDeadline;
  return kReplyDeadline;
}

void host_call_async(const app::App& app, std::string_view method, Json params, Completion done) {
  auto state = app.state<AppState>();
  if (!state) return done(fail("The host process is not running: it was never started"));
  host_call_async(*state, method, std::move(params), std::move(done), reply_deadline(method));
}

Result<Json> host_call(AppState& state, std::string_view method, Json params, std::chrono::milliseconds deadline) {
  const uint64_t id = state.next_id.fetch_add(1);
  // Settled by the reader, maybe while this thread still writes: shared, and set once.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result<Json>> value;
  };
  auto outcome = std::make_shared<Outcome>();
  Completion done = [outcome](Result<Json> value) {
    {
      std::lock_guard lock(outcome->mutex);
      outcome->value = std::move(value);
    }
    outcome->ready.notify_all();
  };
  {
    std::unique_lock lock(state.stdin_mutex);
    const auto restart_wait = std::min<std::chrono::milliseconds>(kRestartWait, deadline);
    for (;;) {
      // A new host is usually up within a second; past the wait the call fails rather than queues.
      if (!state.link_changed.wait_for(lock, restart_wait, [&] { return state.link != Link::restarting; })) {
        return fail("The host process is not running: it is being started again");
      }
      std::string reason;
      const Written written = write_call(state, id, method, params, done, deadline, reason);
      if (written == Written::yes) break;
      if (written == Written::restarting) continue;
      return fail(std::move(reason));
    }
  }
  std::unique_lock lock(outcome->mutex);
  // The reader fails the call at its deadline; this wait's own limit covers a link with no reader.
  if (!outcome->ready.wait_for(lock, deadline, [&] { return outcome->value.has_value(); })) {
    lock.unlock();
    if (state.pending->take(id)) return fail(no_answer(method));
    lock.lock();
    // Taken by the reader a moment ago: its completion is setting the value now.
    outcome->ready.wait(lock, [&] { return outcome->value.has_value(); });
  }
  return std::move(*outcome->value);
}

Result<Json> host_call(const app::App& app, std::string_view method, Json params) {
  auto state = app.state<AppState>();
  if (!state) return fail("The host process is not running: it was never started");
  return host_call(*state, method, std::move(params), reply_deadline(method));
}

void host_reader_loop(int read_fd, AppState& state, const PushHandler& on_push) {
  ErrorPassage inherited(-1);
  read_host_output(read_fd, state, on_push, inherited);
  fail_waiting_calls(*state.pending);
}

Result<Spawned> spawn_host(const std::string& executable, const std::vector<std::string>& args, bool pipe_stderr) {
  // in, out, err: [0] read end, [1] write end.
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  auto close_all = [&] {
    for (auto& pair : pipes)
      for (int fd : pair)
        if (fd >= 0) ::close(fd);
  };
  for (int i = 0; i < (pipe_stderr ? 3 : 2); ++i) {
    if (::pipe2(pipes[i], O_CLOEXEC) != 0) {
      int saved = errno;
      close_all();
      return fail(std::strerror(saved));
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes[0][0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes[1][1], STDOUT_FILENO);
  if (pipe_stderr) posix_spawn_file_actions_adddup2(&actions, pipes[2][1], STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copies of the child's ends go, or we never see the end of its output.
  for (int* end : {&pipes[0][0], &pipes[1][1], &pipes[2][1]}) {
    if (*end >= 0) ::close(*end);
    *end = -1;
  }
  if (rc != 0) {
    close_all();
    return fail(executable + ": " + std::strerror(rc));
  }
  return Spawned{pid, pipes[0][1], pipes[1][0], pipes[2][0]};
}

void attach_host(AppState& state, const Spawned& spawned) {
  {
    std::lock_guard lock(state.child_mutex);
    state.child_pid = spawned.pid;
  }
  {
    std::lock_guard lock(state.stdin_mutex);
    state.stdin_fd = spawned.stdin_fd;
    state.outgoing.clear();
    state.close_when_written = false;
    state.link = Link::up;
    ++state.generation;
    std::lock_guard pending(state.pending->mutex);
    state.pending->reading = true;
  }
  state.link_changed.notify_all();
}

void supervise_host(AppState& state, Spawned running, const HostHooks& hooks, const RestartPolicy& policy) {
  struct Ended {
    AppState& state;
    ~Ended() {
      {
        std::lock_guard lock(state.stdin_mutex);
        state.supervisor_ended = true;
      }
      state.link_changed.notify_all();
    }
  } ended{state};
  const auto quitting = [&] { return state.quitting.load() || (hooks.quitting && hooks.quitting()); };
  size_t failures = 0;
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    ErrorPassage errors(running.stderr_fd);
    read_host_output(running.stdout_fd, state, hooks.on_push, errors);
    {
      // From here on only reap() may signal it: stop_host never signals a reaped (reused) pid.
      std::lock_guard lock(state.child_mutex);
      state.child_pid = -1;
    }
    // Its stdin may still take a line for a moment: no call may write to it from here on, and those
    // that did are failed. Its end of input also ends a host that is still running.
    detach_host(state, Link::restarting, "");
    fail_waiting_calls(*state.pending);
    errors.finish();
    const std::string last_words = errors.last_line();
    const Ending ending = reap(running.pid);
    const bool quick = std::chrono::steady_clock::now() - started < policy.stable;
    failures = quick ? failures + 1 : 1;
    std::string reason =
        ending.refused && !last_words.empty() ? without_tag(last_words) : "the host process " + ending.text;
    // Quitting ends it on purpose: nothing to tell.
    if (!quitting()) log_line(kTag, "the host process " + ending.text);
    for (;;) {
      if (quitting()) {
        detach_host(state, Link::down, "the shell is quitting");
        return;
      }
      if (failures > policy.waits.size()) {
        detach_host(state, Link::down, reason);
        log_line(kTag, "not started again: " + reason);
        if (hooks.gave_up) hooks.gave_up(reason);
        return;
      }
      const auto wait = policy.waits[failures - 1];
      log_line(kTag, "starting the host process again in " + std::to_string(wait.count()) + " ms");
      std::this_thread::sleep_for(wait);
      if (quitting()) continue;
      auto spawned = hooks.spawn();
      if (spawned) {
        running = *spawned;
        attach_host(state, running);
        if (hooks.restarted) hooks.restarted();
        break;
      }
      reason = spawned.error().text;
      ++failures;
    }
  }
}

namespace {

// The part of stop_host that waits for nothing; `lock` holds stdin_mutex.
void ask_to_stop(AppState& state, const std::unique_lock<std::mutex>& lock) {
  (void)lock;
  state.quitting = true;
  // The lines queued go first (a copy made just before Quit is stored); the reader closes it then.
  if (state.outgoing.empty() && state.stdin_fd >= 0) {
    ::close(state.stdin_fd);
    state.stdin_fd = -1;
  }
  state.close_when_written = true;
  if (state.pending) {
    const uint64_t one = 1;
    (void)!::write(state.pending->wake_fd, &one, sizeof one);
  }
  state.link = Link::down;
  state.down_reason = "the shell is quitting";
  state.link_changed.notify_all();
}

}  // namespace

void ask_host_to_stop(AppState& state) {
  std::unique_lock lock(state.stdin_mutex);
  ask_to_stop(state, lock);
}

bool stop_host(AppState& state, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds grace) {
  std::unique_lock lock(state.stdin_mutex);
  ask_to_stop(state, lock);
  const auto ended = [&] { return state.supervisor_ended; };
  if (state.link_changed.wait_until(lock, deadline, ended)) return true;
  for (int sig : {SIGTERM, SIGKILL}) {
    {
      std::lock_guard child(state.child_mutex);
      if (state.child_pid > 0) ::kill(state.child_pid, sig);
    }
    log_line(kTag, std::string("the host process did not end in time; sent ") + (sig == SIGTERM ? "SIGTERM" : "SIGKILL"));
    if (state.link_changed.wait_for(lock, grace, ended)) break;
  }
  return false;
}

std::optional<std::string> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path.string();
}

std::optional<std::string> executable_dir() {
  auto path = executable_path();
  if (!path) return std::nullopt;
  return std::filesystem::path(*path).parent_path().string();
}

Result<void> start_host(const app::App& app, const std::string& data_dir, std::string_view version) {
  auto dir = executable_dir();
  if (!dir) return fail("cannot find the program's own folder");
  auto spawn = [executable = *dir + "/quillmoor-host",
                args = std::vector<std::string>{"--data-dir", data_dir, "--app-version", std::string(version)}] {
    return spawn_host(executable, args, true);
  };
  auto spawned = spawn();
  if (!spawned) return std::unexpected(spawned.error());
  auto state = std::make_shared<AppState>();
  state->pending = std::make_shared<PendingReplies>();
  attach_host(*state, *spawned);
  HostHooks hooks{
      .spawn = spawn,
      .on_push = [app](const Json& push) { hooks::call<&hooks::Hooks::host_push>(app, push); },
      // Quit stops the host first (stop_host); a loop that is gone means the shell is ending too.
      .quitting = [app] { return !app.run_on_main([] {}); },
      .restarted =
          [app] {
            // The new host learns the active shortcuts again, and the pages reload what they show.
            hooks::call<&hooks::Hooks::host_push>(app, Json{{"event", "hotkeysChanged"}});
            hooks::call<&hooks::Hooks::host_push>(app, Json{{"event", "clipsChanged"}});
          },
      .gave_up =
          [app](const std::string& reason) { hooks::call<&hooks::Hooks::host_gave_up>(app, reason); },
  };
  app.run_thread("host-link", [state, hooks = std::move(hooks), running = *spawned](std::stop_token stop) {
    // Quit has stopped the host already (quit_in_order); a loop ended otherwise asks it here.
    std::stop_callback ask(stop, [&state] { ask_host_to_stop(*state); });
    supervise_host(*state, running, hooks);
  });
  app.manage<AppState>(state);
  return {};
}

}  // namespace qm::host
