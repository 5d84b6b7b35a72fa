#include <algorithm>
#include <atomic>

#include "context.h"

namespace qm::host_side {

namespace {

// Long enough for the watch to report the write back, short enough that copying the same text again
// by hand a little later counts as a copy.
constexpr auto kOwnWriteWindow = std::chrono::seconds(5);
constexpr std::size_t kMaxOwnWrites = 32;

std::atomic<bool> clock_held{false};
std::atomic<TimerClock::rep> held_time{0};  // while held, what now() says

}  // namespace

TimerClock::time_point TimerClock::now() {
  if (clock_held.load()) return time_point(duration(held_time.load()));
  return time_point(std::chrono::steady_clock::now().time_since_epoch());
}

void TimerClock::hold() {
  held_time.store(now().time_since_epoch().count());
  clock_held.store(true);
}

bool TimerClock::held() { return clock_held.load(); }

void TimerClock::advance(duration by) { held_time.fetch_add(by.count()); }

struct Answer::Pending {
  Writer& writer;
  std::uint64_t id;
  std::string method;
  std::atomic<bool> given{false};

  ~Pending() {
    if (given.load()) return;
    log_line(kTag, method + " ended without an answer");
    writer.reply(id, fail("The host could not complete " + method + "."));
  }
};

Answer::Answer(Writer& writer, std::uint64_t id, std::string method)
    : pending_(std::make_shared<Pending>(writer, id, std::move(method))) {}

void Answer::operator()(const Result<Json>& outcome) const {
  if (pending_->given.exchange(true)) return;
  pending_->writer.reply(pending_->id, outcome);
}

void Timers::after(std::chrono::milliseconds delay, std::string key, Task task, bool at_exit) {
  std::erase_if(entries_, [&](const Entry& entry) { return !key.empty() && entry.key == key; });
  entries_.push_back(Entry{Clock::now() + delay, std::move(key), std::move(task), at_exit});
}

std::optional<Timers::Clock::time_point> Timers::next() const {
  if (entries_.empty()) return std::nullopt;
  return std::ranges::min(entries_, {}, &Entry::when).when;
}

std::vector<Timers::Task> Timers::take_due(Clock::time_point now, bool ending) {
  std::vector<Task> due;
  std::erase_if(entries_, [&](Entry& entry) {
    if (entry.when > now && !(ending && entry.at_exit)) return false;
    due.push_back(std::move(entry.task));
    return true;
  });
  return due;
}

void Timers::when_readable(int fd, std::string key, Task task) {
  forget_readable(key);
  watched_.push_back(Watched{fd, std::move(key), std::move(task)});
}

void Timers::forget_readable(std::string_view key) {
  std::erase_if(watched_, [&](const Watched& watched) { return watched.key == key; });
}

std::vector<pollfd> Timers::descriptors() const {
  std::vector<pollfd> fds;
  for (const auto& watched : watched_) fds.push_back({watched.fd, POLLIN, 0});
  return fds;
}

std::vector<Timers::Task> Timers::readable(const std::vector<pollfd>& polled) const {
  std::vector<Task> ready;
  for (const auto& fd : polled) {
    if (fd.revents == 0) continue;
    // The list may have changed since it was polled: only a descriptor still watched counts.
    auto found = std::ranges::find(watched_, fd.fd, &Watched::fd);
    if (found != watched_.end()) ready.push_back(found->task);
  }
  return ready;
}

void OwnWrites::remember(std::string text, Clock::time_point now) {
  std::erase_if(entries_, [&](const Entry& entry) { return now - entry.when > kOwnWriteWindow; });
  if (entries_.size() >= kMaxOwnWrites) entries_.pop_front();
  entries_.push_back(Entry{std::move(text), now});
}

namespace {

// Whether two texts are the same once every CR LF is taken as LF.
bool same_but_line_ends(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == '\r' && i + 1 < a.size() && a[i + 1] == '\n') ++i;
    if (b[j] == '\r' && j + 1 < b.size() && b[j + 1] == '\n') ++j;
    if (a[i] != b[j]) return false;
    ++i;
    ++j;
  }
  return i == a.size() && j == b.size();
}

}  // namespace

std::optional<std::string> OwnWrites::take(const std::string& text, Clock::time_point now) {
  std::erase_if(entries_, [&](const Entry& entry) { return now - entry.when > kOwnWriteWindow; });
  // The text as it was handed out first, then in another form of its line ends.
  auto found = std::ranges::find(entries_, text, &Entry::text);
  if (found == entries_.end()) {
    found = std::ranges::find_if(entries_, [&](const Entry& entry) { return same_but_line_ends(entry.text, text); });
  }
  if (found == entries_.end()) return std::nullopt;
  std::string handed_out = std::move(found->text);
  entries_.erase(found);
  return handed_out;
}

}  // namespace qm::host_side
