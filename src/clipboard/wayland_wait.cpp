/*
 * Does a sync roundtrip by hand. It sends wl_display_sync, then repeats prepare, flush, a poll
 * bounded by the deadline and the wake, read and dispatch until the callback's done arrives. Each
 * prepared read is either read or cancelled before the loop goes on, as libwayland requires.
 */
#include "clipboard/wayland_wait.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>

namespace qm::wayland {

namespace {

void on_done(void* data, wl_callback*, uint32_t) noexcept { *static_cast<bool*>(data) = true; }
const wl_callback_listener kDoneListener = {on_done};

int prepare_read(wl_display* display, wl_event_queue* queue) {
  return queue ? wl_display_prepare_read_queue(display, queue) : wl_display_prepare_read(display);
}
int dispatch_pending(wl_display* display, wl_event_queue* queue) {
  return queue ? wl_display_dispatch_queue_pending(display, queue) : wl_display_dispatch_pending(display);
}

}  // namespace

bool roundtrip_by(wl_display* display, wl_event_queue* queue, std::chrono::steady_clock::time_point deadline,
                  int wake) {
  // The callback's answer lands on `queue` when it is made through a wrapper that names the queue.
  wl_callback* callback = nullptr;
  if (queue) {
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    if (!wrapper) return false;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    callback = wl_display_sync(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
  } else {
    callback = wl_display_sync(display);
  }
  if (!callback) return false;
  bool done = false;
  wl_callback_add_listener(callback, &kDoneListener, &done);
  bool ok = true;
  while (ok && !done) {
    // Preparing fails while events already wait on the queue; they are dispatched first, which may
    // set done.
    while (prepare_read(display, queue) != 0) {
      if (dispatch_pending(display, queue) < 0) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    // Answered by that dispatch, so the prepared read is cancelled rather than waited on.
    if (done) {
      wl_display_cancel_read(display);
      break;
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      ok = false;
      break;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake, POLLIN, 0}};
    // The time left is rounded up: 2.3 ms left polls for 3 ms. Once it is 0 or less, no poll is
    // made and ready is 0, which ends the wait as late. With wake at -1 only the display is
    // polled, and fds[1].revents stays 0.
    const int ready = left > 0 ? ::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(left)) : 0;
    // A signal cancels this read; the next turn prepares afresh and recomputes the time left.
    if (ready < 0 && errno == EINTR) {
      wl_display_cancel_read(display);
      continue;
    }
    if (ready <= 0 || (fds[1].revents & POLLIN) != 0) {  // late, woken, or poll failed
      wl_display_cancel_read(display);
      ok = false;
      break;
    }
    if (fds[0].revents & POLLIN) {
      if (wl_display_read_events(display) < 0) ok = false;
    } else {
      wl_display_cancel_read(display);
      if (fds[0].revents & (POLLERR | POLLHUP)) ok = false;
    }
    if (ok && dispatch_pending(display, queue) < 0) ok = false;
  }
  // Destroyed on every way out, so a done arriving later cannot write to the local flag after
  // return.
  wl_callback_destroy(callback);
  return ok && done;
}

}  // namespace qm::wayland
