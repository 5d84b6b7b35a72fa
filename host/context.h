// What every method handler is given.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"
#include "store.h"

namespace qm::host_side {

// Who we are, from the command line.
struct HostInfo {
  std::filesystem::path data_dir;
  std::string app_version = "1.0.2";
};

struct Context;
class Jobs;

namespace screenshots {
class Watch;
}

// The clock of timed work: steady time, unless a test holds it (QUILLMOOR_HOST_CLOCK=held at start) and
// moves it on with `advanceClock`, so it sees a timer fire without waiting for one.
struct TimerClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<TimerClock>;
  static constexpr bool is_steady = true;
  static time_point now();
  // From now on time stands still but for `advance`.
  static void hold();
  static bool held();
  static void advance(duration by);
};

// Work the worker runs later, between requests: the end of a timed pause, removing a burned picture's
// file once the shell has read it. Only the worker thread touches it.
class Timers {
 public:
  using Clock = TimerClock;
  using Task = std::function<void(Context&)>;
  // A task under the same key replaces the one waiting. `at_exit` tasks also run when the host ends.
  void after(std::chrono::milliseconds delay, std::string key, Task task, bool at_exit = false);
  std::optional<Clock::time_point> next() const;
  // Removes and returns the tasks that are due (all of the at-exit ones when `ending`).
  std::vector<Task> take_due(Clock::time_point now, bool ending = false);

  // `task` runs on the worker whenever `fd` is readable (it reads it), until forgotten: the worker
  // sleeps on the descriptor instead of looking at it on a timer. One descriptor per key.
  void when_readable(int fd, std::string key, Task task);
  void forget_readable(std::string_view key);
  // The watched descriptors, for poll().
  std::vector<pollfd> descriptors() const;
  // The tasks of the descriptors that poll() found ready in `polled` (as descriptors() gave it).
  std::vector<Task> readable(const std::vector<pollfd>& polled) const;

 private:
  struct Watched {
    int fd;
    std::string key;
    Task task;
  };
  std::vector<Watched> watched_;
  struct Entry {
    Clock::time_point when;
    std::string key;
    Task task;
    bool at_exit;
  };
  std::vector<Entry> entries_;
};

// Texts the host has just handed out for the clipboard. The shell's clipboard watch reports them back
// through `copied`; those echoes are not new copies, whatever line ends they come back with: a
// clipboard owner may serve a text with its LF made CR LF (GTK 3's text/plain on X11) or its CR LF
// made LF, and the echo is still the text handed out.
class OwnWrites {
 public:
  using Clock = std::chrono::steady_clock;
  void remember(std::string text, Clock::time_point now = Clock::now());
  // The text handed out within the window that `text` is, line ends aside (and it is forgotten);
  // none when `text` is no such echo.
  std::optional<std::string> take(const std::string& text, Clock::time_point now = Clock::now());

 private:
  struct Entry {
    std::string text;
    Clock::time_point when;
  };
  std::deque<Entry> entries_;
};

// In-memory state of this run, touched by the worker thread only.
struct Memory {
  OwnWrites own_writes;
  Timers timers;
  // The clipboard as the host last saw it, for `previous`. Nothing when unknown (or concealed).
  std::optional<std::string> clipboard_now;
  std::optional<std::string> clipboard_before;
  // The last copy the shell reported was concealed (a password manager's): expansions never read it.
  bool clipboard_concealed = false;
  // The screenshot folder watch while `screenshotCaptureEnabled` is on.
  std::shared_ptr<screenshots::Watch> screenshots;
  // Pictures `picturesToRead` already offered this run: each is offered once, so one the shell never
  // reports cannot stay first in every answer.
  std::set<std::string> offered_pictures;
  // Notes hidden by noteDelete (note number → when), which noteSave can bring back for 10 s; when each
  // note last kept a version while typed in; the note another window asked the Notes window to open.
  std::map<std::int64_t, TimerClock::time_point> deleted_notes;
  std::map<std::int64_t, TimerClock::time_point> note_versioned;
  std::optional<std::string> pending_note;
};

struct Context {
  Store& store;  // the worker thread's connection
  Writer& writer;  // for pushes
  const HostInfo& info;
  Memory& memory;
  Jobs& jobs;  // slow work, off the worker
};

// The one answer to a request whose handler finishes elsewhere (on the job runner). Copies share it; the
// first call answers and later ones do nothing, and when the last copy goes unanswered (a job that
// stopped early) the request is answered with a failure, so every request still gets exactly one answer.
// Safe on any thread.
class Answer {
 public:
  Answer(Writer& writer, std::uint64_t id, std::string method);
  void operator()(const Result<Json>& outcome) const;

 private:
  struct Pending;
  std::shared_ptr<Pending> pending_;
};

// What a job is given: the job runner's own connection and the shared writer, never the worker's memory.
// The worker passes its own when it does the same work in place.
struct JobContext {
  Store& store;
  Writer& writer;
  const HostInfo& info;
};

}  // namespace qm::host_side
