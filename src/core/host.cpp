// The request link to quillmoor-host.
//
// Callers take an id, park a one-shot slot in PendingReplies, write one line under the stdin lock and
// wait on their own slot. One reader thread matches reply lines to slots and hands pushes on. Lock
// order: the stdin lock may be held while taking the PendingReplies lock, never the reverse.
#include "core/host.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/host_events.h"

// Passed to posix_spawn so the host inherits this process's environment.
extern char** environ;

namespace qm::host {

namespace {

constexpr std::string_view kTag = "[host] ";
// The size of each read from the host's stdout; one line may span several reads.
constexpr size_t kReadBuffer = 8192;

// Loops over short writes and retries after a signal; any other error returns its errno text.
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

// Used by a caller that gives up; a later reply for this id then finds no slot and is dropped.
void forget(PendingReplies& pending, uint64_t id) {
  std::lock_guard lock(pending.mutex);
  pending.slots.erase(id);
}

// A reply id is a non-negative whole number; -1 and 2.5 are not ids.
std::optional<uint64_t> reply_id(const Json& line) {
  if (!line.is_object()) return std::nullopt;
  auto found = line.find("id");
  if (found == line.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<uint64_t>();
  // A signed value counts only when it is 0 or more; a float is neither kind and gives none.
  if (found->is_number_integer() && found->get<int64_t>() >= 0) return static_cast<uint64_t>(found->get<int64_t>());
  return std::nullopt;
}

// "error" wins over "result" when both are present. A non-string error becomes "host error", and a
// reply with neither gives a JSON null.
ReplyMessage reply_message(const Json& line) {
  if (auto error = line.find("error"); error != line.end()) {
    return Error{error->is_string() ? error->get<std::string>() : std::string("host error")};
  }
  auto result = line.find("result");
  return result == line.end() ? Json(nullptr) : *result;
}

void handle_line(std::string_view line, PendingReplies& pending, const PushHandler& on_push) {
  Json value = parse_json(line);
  if (value.is_discarded()) {
    log_line(kTag, std::string("not JSON: ").append(line));
    return;
  }
  if (auto id = reply_id(value)) {
    std::shared_ptr<ReplySlot> slot;
    {
      std::lock_guard lock(pending.mutex);
      auto found = pending.slots.find(*id);
      if (found != pending.slots.end()) {
        // The slot leaves the map under the pending lock but is sent to after it is released, so
        // that lock covers only the lookup.
        slot = std::move(found->second);
        pending.slots.erase(found);
      }
    }
    // No slot: a reply after its time-out, or an id never asked. Dropped silently.
    if (slot) slot->send(reply_message(value));
    return;
  }
  if (value.is_object() && value.contains("event")) {
    if (on_push) on_push(value);
    return;
  }
  log_line(kTag, line);
}

}  // namespace

// Only the first message is kept; any later send is ignored.
void ReplySlot::send(ReplyMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (message_) return;
    message_ = std::move(message);
  }
  ready_.notify_all();
}

std::optional<ReplyMessage> ReplySlot::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate also catches a message that arrived before the wait began.
  if (!ready_.wait_until(lock, deadline, [this] { return message_.has_value(); })) return std::nullopt;
  return std::move(message_);
}

Result<Json> host_call(AppState& state, std::string_view method, Json params, std::chrono::milliseconds deadline) {
  // fetch_add gives each caller its own id: two callers racing at 5 get 5 and 6.
  const uint64_t id = state.next_id.fetch_add(1);
  auto slot = std::make_shared<ReplySlot>();
  {
    std::lock_guard lock(state.pending->mutex);
    // Registered before the request is written, so a reply read back at once already finds its
    // slot.
    state.pending->slots[id] = slot;
  }
  Json request = Json::object();
  request["id"] = id;
  request["method"] = method;
  request["params"] = std::move(params);
  const std::string line = dump_json(request);
  {
    // The lock keeps concurrent callers' lines from interleaving; the line and its newline are two
    // writes, both inside it.
    std::lock_guard lock(state.stdin_mutex);
    auto written = write_all(state.stdin_fd, line);
    if (written) written = write_all(state.stdin_fd, "\n");
    if (!written) {
      forget(*state.pending, id);
      return fail("The host process is not running: " + written.error().text);
    }
  }
  auto message = slot->wait_until(std::chrono::steady_clock::now() + deadline);
  if (!message) {
    // A reply racing this forget either lands in the abandoned slot or finds none; either way it
    // is lost.
    forget(*state.pending, id);
    return fail("The host did not answer " + std::string(method));
  }
  if (auto* error = std::get_if<Error>(&*message)) return std::unexpected(std::move(*error));
  return std::get<Json>(std::move(*message));
}

Result<Json> host_call(const app::App& app, std::string_view method, Json params) {
  auto state = app.state<AppState>();
  // No AppState means start_host never got as far as storing one.
  if (!state) return fail("The host process is not running: it was never started");
  return host_call(*state, method, std::move(params));
}

// Splits the stream on "\n" across reads and strips a trailing "\r" before handle_line. A line
// that is not valid UTF-8 stops the reading altogether. When reading ends, every caller still
// waiting is woken with an error.
void host_reader_loop(int read_fd, PendingReplies& pending, const PushHandler& on_push) {
  std::string line;
  char buffer[kReadBuffer];
  bool ok = true;
  while (ok) {
    ssize_t n = ::read(read_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // 0 is end of file and a negative value other than EINTR is an error; both end the loop.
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
      line.clear();
    }
    // The rest after the last newline carries into the next read: "a\nbc" handles "a" and keeps
    // "bc".
    if (ok) line.append(buffer + start, static_cast<size_t>(n) - start);
  }
  // A last line without "\n" still counts.
  if (ok && !line.empty() && is_valid_utf8(line)) handle_line(line, pending, on_push);
  ::close(read_fd);
  std::unordered_map<uint64_t, std::shared_ptr<ReplySlot>> waiting;
  {
    std::lock_guard lock(pending.mutex);
    // Swapping leaves the map empty and lets the sends run without holding its lock.
    waiting.swap(pending.slots);
  }
  for (auto& [id, slot] : waiting) slot->send(Error{"The host process stopped"});
}

// Both pipes are close-on-exec. adddup2 gives the child flag-free copies as fds 0 and 1, and the
// originals close at exec.
Result<Spawned> spawn_host(const std::string& executable, const std::vector<std::string>& args) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    // Saved before the closes, which may overwrite errno.
    int saved = errno;
    ::close(in[0]);
    ::close(in[1]);
    return fail(std::strerror(saved));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  int rc = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copies of the child's ends go, or we never see the end of its output.
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return fail(executable + ": " + std::strerror(rc));
  }
  return Spawned{pid, in[1], out[0]};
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
  // The host binary is looked for beside this program's own executable.
  auto spawned = spawn_host(*dir + "/quillmoor-host", {"--data-dir", data_dir, "--app-version", std::string(version)});
  if (!spawned) return std::unexpected(spawned.error());
  auto pending = std::make_shared<PendingReplies>();
  // Detached, and sharing PendingReplies through the shared_ptr, so the map lives as long as the
  // reader needs it.
  std::thread([app, pending, fd = spawned->stdout_fd] {
    host_reader_loop(fd, *pending, [&app](const Json& push) { react_to_push(app, push); });
  }).detach();
  auto state = std::make_shared<AppState>();
  state->pending = pending;
  state->stdin_fd = spawned->stdin_fd;
  state->child_pid = spawned->pid;
  // Stored only after the reader is running; until then host_call through the App reports the host
  // as never started.
  app.manage<AppState>(state);
  return {};
}

}  // namespace qm::host
