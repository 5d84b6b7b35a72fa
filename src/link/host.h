// The host process and the request link to it: one JSON line per request on its stdin, replies and
// pushes on its stdout, matched by id.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/app.h"

namespace qm::host {

using Clock = std::chrono::steady_clock;

// What a call comes to: the host's result or an error text. Runs exactly once, on the link's reader
// thread (an answer, or the deadline) or on the caller's (a call that could not be written). It must
// not block: work that takes time or needs order goes on to a strand.
using Completion = std::move_only_function<void(Result<Json>)>;

struct PendingCall {
  std::string method;
  Clock::time_point deadline;
  Completion done;
};

// Calls written to the host and not answered yet. Whoever takes a call out of `calls` completes it.
struct PendingReplies {
  PendingReplies();
  ~PendingReplies();
  PendingReplies(const PendingReplies&) = delete;
  PendingReplies& operator=(const PendingReplies&) = delete;

  std::mutex mutex;
  std::unordered_map<uint64_t, PendingCall> calls;
  // False from the end of a host's output until the next host is attached: calls fail at once.
  bool reading = true;
  // When the reader looks at the deadlines next; a call due sooner wakes it through wake_fd.
  Clock::time_point reader_wakes_at = Clock::time_point::max();
  int wake_fd = -1;  // an eventfd

  std::optional<PendingCall> take(uint64_t id);
};

// Whether requests can be written: to a running host, not while one is being started again, and
// never after the host could not run.
enum class Link { up, restarting, down };

// A request line waiting for the host's stdin; `written` bytes of it went already.
struct Outgoing {
  uint64_t id;
  std::string line;
  size_t written = 0;
};

// The host link, registered once with the application by set-up.
struct AppState {
  std::shared_ptr<PendingReplies> pending;
  std::atomic<uint64_t> next_id{1};
  // Held only for short, non-blocking work: never across a wait on the pipe.
  std::mutex stdin_mutex;
  std::condition_variable link_changed;  // with stdin_mutex
  int stdin_fd = -1;                     // guarded by stdin_mutex
  // Lines callers queued, oldest first. Only the link's reader writes them, as the pipe takes them,
  // so a host that stops reading holds up nobody but its own requests. Guarded by stdin_mutex.
  std::deque<Outgoing> outgoing;
  bool close_when_written = false;       // guarded by stdin_mutex; set by stop_host
  Link link = Link::up;                  // guarded by stdin_mutex
  std::string down_reason;               // guarded by stdin_mutex; set with Link::down
  uint64_t generation = 0;               // guarded by stdin_mutex; one more for every host attached
  std::mutex child_mutex;
  // The running host while the supervisor reads it (-1 once its output ended); reaped and replaced
  // only by the supervisor.
  int child_pid = -1;
  std::atomic<bool> quitting{false};  // set by stop_host: no host is started again
  bool supervisor_ended = false;      // guarded by stdin_mutex; told through link_changed
};

inline constexpr std::chrono::seconds kReplyDeadline{10};
// Saving, opening and restoring a backup and exporting read or write the whole history, pictures and
// all: on a large one they take far longer than any other call. A snippet import waits behind them on
// the host's job runner.
inline constexpr std::chrono::minutes kWholeHistoryDeadline{5};
// A Vault password call runs scrypt (about a second here, one per password: a change runs two) on the
// host's job runner, maybe behind a backup; a busy machine stretches it past the common deadline.
inline constexpr std::chrono::minutes kPasswordDeadline{1};
// The deadline the app's calls of `method` get.
std::chrono::milliseconds reply_deadline(std::string_view method);
// How long a call made while the host is being started again waits for the new one.
inline constexpr std::chrono::seconds kRestartWait{3};

// Each request tells the host until when its answer is still awaited (`expires`, in milliseconds of
// the system's monotonic clock, which both processes share): a request the host reaches later is
// refused unrun, so a call given up on never takes a stack item or burns a clip behind the caller's
// back. It is this share of the deadline, leaving time for the answer to travel.
inline constexpr int kExpiresShare = 9;  // tenths

// Writes the request and returns at once; `done` gets the outcome (see Completion). While the host is
// being started again the call fails at once rather than wait.
void host_call_async(AppState& state, std::string_view method, Json params, Completion done,
                     std::chrono::milliseconds deadline = kReplyDeadline);
void host_call_async(const app::App& app, std::string_view method, Json params, Completion done);

// Blocking; never call it on the UI thread. A call made while the host is being started again waits
// up to kRestartWait for the new one. The deadline is a parameter for tests.
Result<Json> host_call(AppState& state, std::string_view method, Json params,
                       std::chrono::milliseconds deadline = kReplyDeadline);
// Looks AppState up; fails with the "not running" text when set-up has not registered it.
Result<Json> host_call(const app::App& app, std::string_view method, Json params);

// What the reader does with a push (the object has no reply id).
using PushHandler = std::function<void(const Json& push)>;

// Reads the host's stdout until it ends and writes the queued request lines to state.stdin_fd as the
// host takes them; answers waiting callers, fails those past their deadline and hands pushes on.
// Closes read_fd at the end and fails every waiting call with "The host process stopped".
void host_reader_loop(int read_fd, AppState& state, const PushHandler& on_push);

struct Spawned {
  int pid;
  int stdin_fd;
  int stdout_fd;
  int stderr_fd = -1;
};
// Starts the executable with the arguments; stdin and stdout piped, stderr piped only when asked
// (else inherited).
Result<Spawned> spawn_host(const std::string& executable, const std::vector<std::string>& args,
                           bool pipe_stderr = false);

// When a host that ended is started again: a run shorter than `stable` is a failure; after failure n
// in a row the supervisor waits waits[n-1] and starts a new host; one more failure than there are
// waits and it gives up.
struct RestartPolicy {
  std::vector<std::chrono::milliseconds> waits{std::chrono::milliseconds(500), std::chrono::seconds(1),
                                               std::chrono::seconds(2), std::chrono::seconds(4)};
  std::chrono::milliseconds stable = std::chrono::seconds(30);
};

// What the supervisor needs from the shell around it.
struct HostHooks {
  std::function<Result<Spawned>()> spawn;
  PushHandler on_push;
  std::function<bool()> quitting;
  // A new host is up: it gets what set-up told the first one, and the pages reload.
  std::function<void()> restarted;
  // The host cannot run; called once, with the reason.
  std::function<void(const std::string& reason)> gave_up;
};

// The reader thread's body: reads the running host (its stderr passed on to ours, the last line
// kept as the reason it gives), and when it ends fails the waiting calls, reaps it and starts another
// by the policy. Returns when it gives up or the shell is quitting;
// the link is then down.
// `running` is the host already attached to state.
void supervise_host(AppState& state, Spawned running, const HostHooks& hooks, const RestartPolicy& policy = {});
// Makes `spawned` the host that calls write to; the link is up.
void attach_host(AppState& state, const Spawned& spawned);

// Quitting: no host is started again, and the running one's input is closed once the lines queued for
// it are written, so that it finishes what it was given and ends. Waits for the supervisor until
// `deadline`; a host still running then (also one that stopped reading) gets SIGTERM, and SIGKILL
// `grace` later. True when the host ended by itself in time. Never waits past deadline + 2 x grace.
bool stop_host(AppState& state, std::chrono::steady_clock::time_point deadline,
               std::chrono::milliseconds grace = std::chrono::seconds(1));
// The same without the wait: no host is started again and the running one's input closes once written.
void ask_host_to_stop(AppState& state);

// Folder of the running executable; nullopt when /proc/self/exe cannot be read.
std::optional<std::string> executable_dir();
std::optional<std::string> executable_path();

// Set-up steps 2 to 4: spawn quillmoor-host beside this program, start the supervising reader
// thread (pushes go to host_events), register AppState.
Result<void> start_host(const app::App& app, const std::string& data_dir, std::string_view version);

}  // namespace qm::host
