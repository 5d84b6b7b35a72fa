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
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

class RequestQueue {
 public:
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
    ready_.notify_one();
    return overtaken;
  }
  // No more requests will come; pop still hands out the ones already queued.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
  }
  // A request; nothing when `wake` passed first or when the queue is closed and empty (then `ended`).
  std::optional<Request> pop(std::optional<Timers::Clock::time_point> wake, bool& ended) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return closed_ || !requests_.empty(); };
    if (wake)
      ready_.wait_until(lock, *wake, ready);
    else
      ready_.wait(lock, ready);
    ended = closed_ && requests_.empty();
    if (requests_.empty()) return std::nullopt;
    Request request = std::move(requests_.front());
    requests_.pop_front();
    return request;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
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
      if (auto request = queue.pop(timers.next(), ended)) {
        if (expired(*request))
          context.writer.reply(request->id, fail(std::string(kExpired)));
        else
          handle_request(context, *request);
      }
      for (auto& task : timers.take_due(Timers::Clock::now(), ended)) task(context);
    }
  });
  LineReader reader(input_fd);
  while (auto line = reader.next()) {
    auto request = parse_request(*line);
    if (!request) {
      if (request.error().id)
        context.writer.reply(*request.error().id, fail(request.error().text));
      else
        log_line(kTag, request.error().text);
      continue;
    }
    trace.record(request->method);
    if (auto overtaken = queue.push(std::move(*request)))
      context.writer.reply(*overtaken, fail(std::string(kSuperseded)));
  }
  queue.close();
}

}  // namespace qm::host_side
