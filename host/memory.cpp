#include <algorithm>

#include "context.h"

namespace qm::host_side {

namespace {

// Long enough for the watch to report the write back, short enough that copying the same text again
// by hand a little later counts as a copy.
constexpr auto kOwnWriteWindow = std::chrono::seconds(5);
constexpr std::size_t kMaxOwnWrites = 32;

}  // namespace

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

void OwnWrites::remember(std::string text, Clock::time_point now) {
  std::erase_if(entries_, [&](const Entry& entry) { return now - entry.when > kOwnWriteWindow; });
  if (entries_.size() >= kMaxOwnWrites) entries_.pop_front();
  entries_.push_back(Entry{std::move(text), now});
}

bool OwnWrites::take(const std::string& text, Clock::time_point now) {
  std::erase_if(entries_, [&](const Entry& entry) { return now - entry.when > kOwnWriteWindow; });
  auto found = std::ranges::find(entries_, text, &Entry::text);
  if (found == entries_.end()) return false;
  entries_.erase(found);
  return true;
}

}  // namespace qm::host_side
