// A descriptor that turns readable once a stop is requested: a loop that blocks in poll() on its
// own descriptors adds this one and so returns promptly at the stop.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "base/fd.h"

namespace qm {

class StopWake {
 public:
  // Wakes on either token; `also` is for a stop of the loop's own (a switch turned off).
  explicit StopWake(std::stop_token stop, std::stop_token also = {})
      : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), stop_(stop), also_(also) {
    // Registered after the descriptor exists: a stop already requested writes to it at once.
    on_stop_.emplace(stop_, Signal{fd_.get()});
    on_also_.emplace(also_, Signal{fd_.get()});
  }
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  // -1 when no eventfd could be made; the loop then sees the stop only at its next deadline.
  int fd() const { return fd_.get(); }
  bool stopped() const { return stop_.stop_requested() || also_.stop_requested(); }
  // The timeout to poll with (-1: none): without the descriptor the stop is looked at every 250 ms.
  int bound(int timeout_ms) const {
    if (fd() >= 0) return timeout_ms;
    return timeout_ms < 0 || timeout_ms > 250 ? 250 : timeout_ms;
  }

  // Sleeps until `deadline`; false when stopped first.
  bool sleep_until(std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
      if (stopped()) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      pollfd wake{fd(), POLLIN, 0};
      ::poll(&wake, 1, bound(static_cast<int>(std::min<int64_t>(left.count(), 1 << 30))));
    }
  }
  bool sleep_for(std::chrono::steady_clock::duration wait) const {
    return sleep_until(std::chrono::steady_clock::now() + wait);
  }

 private:
  struct Signal {
    int fd;
    void operator()() const noexcept {
      const uint64_t one = 1;
      if (fd >= 0) (void)!::write(fd, &one, sizeof one);
    }
  };
  UniqueFd fd_;
  std::stop_token stop_;
  std::stop_token also_;
  std::optional<std::stop_callback<Signal>> on_stop_;
  std::optional<std::stop_callback<Signal>> on_also_;
};

}  // namespace qm
