// The host process and the request link to it: one JSON line per request on its stdin, replies and
// pushes on its stdout, matched by id.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "app/app.h"

namespace qm::host {

// A reply travels as the host's result or an error text.
using ReplyMessage = std::variant<Json, Error>;

// One-shot channel between the reader and one waiting caller.
class ReplySlot {
 public:
  void send(ReplyMessage message);
  // Nothing when the deadline passes first.
  std::optional<ReplyMessage> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<ReplyMessage> message_;
};

struct PendingReplies {
  std::mutex mutex;
  std::unordered_map<uint64_t, std::shared_ptr<ReplySlot>> slots;
};

// The host link, registered once with the application by set-up.
struct AppState {
  std::shared_ptr<PendingReplies> pending;
  std::atomic<uint64_t> next_id{1};
  std::mutex stdin_mutex;
  int stdin_fd = -1;  // guarded by stdin_mutex
  std::mutex child_mutex;
  int child_pid = -1;  // kept, never waited on or signalled
};

inline constexpr std::chrono::seconds kReplyDeadline{10};

// Blocking; never call it on the UI thread. The deadline is a parameter for tests.
Result<Json> host_call(AppState& state, std::string_view method, Json params,
                       std::chrono::milliseconds deadline = kReplyDeadline);
// Looks AppState up; fails with the "not running" text when set-up has not registered it.
Result<Json> host_call(const app::App& app, std::string_view method, Json params);

// What the reader does with a push (the object has no reply id).
using PushHandler = std::function<void(const Json& push)>;

// Reads the host's stdout until it ends; answers waiting callers and hands pushes on.
// Closes read_fd at the end and fails every waiting call with "The host process stopped".
void host_reader_loop(int read_fd, PendingReplies& pending, const PushHandler& on_push);

struct Spawned {
  int pid;
  int stdin_fd;
  int stdout_fd;
};
// Starts the executable with the arguments; stdin and stdout piped, stderr inherited.
Result<Spawned> spawn_host(const std::string& executable, const std::vector<std::string>& args);

// Folder of the running executable; nullopt when /proc/self/exe cannot be read.
std::optional<std::string> executable_dir();
std::optional<std::string> executable_path();

// Set-up steps 2 to 4: spawn quillmoor-host beside this program, start the reader thread
// (pushes go to host_events), register AppState.
Result<void> start_host(const app::App& app, const std::string& data_dir, std::string_view version);

}  // namespace qm::host
