// Ordered work on the pool: a strand runs its jobs one at a time, in the order they were posted, on
// whichever worker is free. Work that must not overlap (key presses, copy reports) shares one.
//
// A strand is defined by a tag type that names it and, when it keeps only the newest request, says
// so once:
//   struct MenuRebuilds {
//     static constexpr std::string_view name = "tray-menus";
//     static constexpr auto keep = app::Strand::Keep::latest;
//   };
// Every user then asks for `strand_of<MenuRebuilds>(app)`; no call site can give another policy.
#pragma once

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "app.h"

namespace qm::app {

class Strand : public std::enable_shared_from_this<Strand> {
 public:
  using Job = std::move_only_function<void()>;
  // latest: a job still waiting is replaced by a newer one (the running one always finishes).
  enum class Keep { all, latest };

  // `name` goes into the log line of a job that throws.
  static std::shared_ptr<Strand> make(std::string_view name, Keep keep = Keep::all);

  // Runs `job` on `app`'s pool after every job posted before it. Any thread; never waits.
  void post(const App& app, Job job);
  // Waits until nothing is running or waiting; false when the deadline came first. Never from one
  // of this strand's own jobs.
  bool drain(std::chrono::steady_clock::time_point deadline);

  Strand(std::string_view name, Keep keep) : name_(name), keep_(keep) {}
  const std::string& name() const { return name_; }
  Keep keep() const { return keep_; }

 private:
  void run();

  const std::string name_;
  const Keep keep_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool running_ = false;  // a worker owns the queue
};

// A strand's tag: its name, and its keep policy when that is not Keep::all.
template <class Tag>
concept StrandTag = requires {
  { Tag::name } -> std::convertible_to<std::string_view>;
};

template <StrandTag Tag>
constexpr Strand::Keep keep_of() {
  if constexpr (requires { Tag::keep; }) {
    return Tag::keep;
  } else {
    return Strand::Keep::all;
  }
}

// The one strand of `app` for Tag, made on first use with the tag's name and policy. Any thread.
template <StrandTag Tag>
Strand& strand_of(const App& app) {
  struct Held {
    std::shared_ptr<Strand> strand;
  };
  return *app.state_or_make<Held>([] { return std::make_shared<Held>(Strand::make(Tag::name, keep_of<Tag>())); })
              ->strand;
}

}  // namespace qm::app
