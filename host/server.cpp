// The reader (the calling thread) parses lines and queues requests; one worker answers them in order,
// because it owns the store's connection, and runs the timed work of `Memory::timers` between them.
// Slow work goes to the job runner (jobs.h) so nothing here waits behind it. Replies carry their id and
// go through the shared writer, so a method that must not hold up the queue can later be answered from a
// thread of its own.
// A request the shell has stopped waiting for (its `expires` passed) is answered with kExpired and never
// runs: the shell told the user the call failed, so it must not take a stack item or burn a clip
// unseen.
// A `page` still queued when a newer `page` for the same view arrives is answered at once with
// kSuperseded and never runs: the drawer drops the answers of every load but its newest anyway. The same
// view means the same params apart from `query` (typing a search sends one load per pause).
#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/fd.h"
#include "base/wipe.h"
#include "methods.h"

namespace qm::host_side {

namespace {

constexpr std::string_view kExpired = "The request waited too long and was not run.";
constexpr std::string_view kSuperseded = "A newer request for this page came first; this one was dropped.";

// The params that name a page's view: all of them but the search words.
std::optional<Json> page_view(const Request& request) {
  if (request.method != "page" || !request.params.is_object()) return std::nullopt;
  Json view = request.params;
  view.erase("query");
  return view;
}

bool expired(const Request& request) {
  if (!request.expires) return false;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return now.count() >= *request.expires;
}

// The worker sleeps in poll(): on this queue's eventfd, the descriptors the timed work watches (the
// screenshot folders) and the next timer's deadline, so an idle host never wakes on a tick of its own.
class RequestQueue {
 public:
  RequestQueue() : signal_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (signal_.get() < 0) log_line(kTag, std::string("cannot make the queue's eventfd: ") + std::strerror(errno));
  }
  // Queues `request`; answers the id of a queued request it overtakes, if any.
  std::optional<std::uint64_t> push(Request request) {
    std::optional<std::uint64_t> overtaken;
    {
      std::lock_guard lock(mutex_);
      if (auto view = page_view(request)) {
        auto older = std::ranges::find_if(requests_, [&](const Request& queued) { return page_view(queued) == view; });
        if (older != requests_.end()) {
          overtaken = older->id;
          requests_.erase(older);
        }
      }
      requests_.push_back(std::move(request));
    }
    wake();
    return overtaken;
  }
  // No more requests will come; pop still hands out the ones already queued.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake();
  }
  // A request; nothing when `wake` passed first, when one of `fds` became readable (its revents say
  // which) or when the queue is closed and empty (then `ended`).
  std::optional<Request> pop(std::optional<Timers::Clock::time_point> wake, std::vector<pollfd>& fds, bool& ended) {
    std::uint64_t count = 0;
    // Cleared before looking, so a push after the look still wakes the poll below.
    while (::read(signal_.get(), &count, sizeof count) > 0) {
    }
    if (auto request = take(ended); request || ended) return request;
    fds.push_back({signal_.get(), POLLIN, 0});
    int timeout = -1;
    if (wake) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Timers::Clock::now()).count();
      timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 24LL * 60 * 60 * 1000));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      for (auto& fd : fds) fd.revents = 0;
    }
    fds.pop_back();
    return take(ended);
  }

 private:
  std::optional<Request> take(bool& ended) {
    std::lock_guard lock(mutex_);
    ended = closed_ && requests_.empty();
    if (requests_.empty()) return std::nullopt;
    Request request = std::move(requests_.front());
    requests_.pop_front();
    return request;
  }
  void wake() {
    const std::uint64_t one = 1;
    if (::write(signal_.get(), &one, sizeof one) < 0 && errno != EAGAIN) log_line(kTag, "cannot wake the worker");
  }

  std::mutex mutex_;
  UniqueFd signal_;
  std::deque<Request> requests_;
  bool closed_ = false;
};

// With QUILLMOOR_HOST_TRACE naming a file, each request's method name is appended to it, so tests of the
// desktop can see from the host's side that a call arrived. Never the params: they hold user data.
class Trace {
 public:
  Trace() {
    auto path = env("QUILLMOOR_HOST_TRACE");
    if (!path || path->empty()) return;
    fd_ = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) log_line(kTag, "cannot open the trace file named by QUILLMOOR_HOST_TRACE");
  }
  ~Trace() {
    if (fd_ >= 0) ::close(fd_);
  }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  void record(std::string_view method) const {
    if (fd_ < 0) return;
    std::string line(method);
    std::ranges::replace_if(line, [](char c) { return c == '\n' || c == '\r'; }, ' ');
    line.push_back('\n');
    // One write per line with O_APPEND keeps lines whole even when several hosts share the file.
    if (::write(fd_, line.data(), line.size()) < 0) log_line(kTag, "cannot write to the trace file");
  }

 private:
  int fd_ = -1;
};

}  // namespace

void serve(int input_fd, Context& context) {
  Trace trace;
  RequestQueue queue;
  std::jthread worker([&] {
    context.store.take_over();
    Timers& timers = context.memory.timers;
    for (bool ended = false; !ended;) {
      auto fds = timers.descriptors();
      if (auto request = queue.pop(timers.next(), fds, ended)) {
        if (expired(*request))
          context.writer.reply(request->id, fail(std::string(kExpired)));
        else
          handle_request(context, *request);
      }
      for (auto& task : timers.readable(fds)) task(context);
      for (auto& task : timers.take_due(Timers::Clock::now(), ended)) task(context);
      wipe_stack_below();
    }
  });
  LineReader reader(input_fd);
  while (auto line = reader.next()) {
    if (auto request = parse_request(*line); !request) {
      if (request.error().id)
        context.writer.reply(*request.error().id, fail(request.error().text));
      else
        log_line(kTag, request.error().text);
    } else {
      trace.record(request->method);
      if (auto overtaken = queue.push(std::move(*request)))
        context.writer.reply(*overtaken, fail(std::string(kSuperseded)));
    }
    wipe_stack_below();
  }
  queue.close();
}

}  // namespace qm::host_side
