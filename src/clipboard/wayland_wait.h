// Waiting on a Wayland connection with a deadline and a wake: libwayland's own roundtrip and
// dispatch wait without either, so a compositor that stops answering would hold the thread for good.
#pragma once

#include <chrono>

struct wl_display;
struct wl_event_queue;

namespace qm::wayland {

// Dispatches `queue` (the display's default queue when null) until the compositor has answered all
// that was asked before, `deadline` passes or `wake` (a descriptor, -1 for none) becomes readable.
// True only when everything was answered.
bool roundtrip_by(wl_display* display, wl_event_queue* queue, std::chrono::steady_clock::time_point deadline,
                  int wake = -1);

}  // namespace qm::wayland
