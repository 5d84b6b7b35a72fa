// The Wayland data-control watch. One thread owns its own connection and event queue; the
// handlers only record what the compositor said (offers and their types, the latest selection)
// and the loop decides and reads between dispatches. Every offer read is bounded: 3 s of waiting
// on a non-blocking pipe and 64 MiB of data, so a silent source costs time, never a hung watch.
// The loop and its reads also wait on an eventfd that a stop of the thread makes readable, so the
// watch ends at once when asked, and closes its connection.
#include "clipboard/wayland.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/fd.h"
#include "clipboard/capture.h"
#include "desktop/desktop.h"
#include "clipboard/pictures.h"
#include "clipboard/wayland_offers.h"
#include "clipboard/wayland_wait.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace qm::wayland {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTag = "[wayland] ";
constexpr auto kReadDeadline = std::chrono::seconds(3);
// For the compositor to answer at start-up.
constexpr auto kStartDeadline = std::chrono::seconds(3);
constexpr size_t kMaxRead = kMaxCopyBytes;

using Offer = zwlr_data_control_offer_v1;

struct WatchState {
  // Absent, or the latest selection the loop has not taken: an offer, or null when cleared.
  std::optional<Offer*> pending;
  OfferTypes offers;
  bool finished = false;
  bool keyboard_present = false;
};

uint32_t id_of(Offer* offer) { return wl_proxy_get_id(reinterpret_cast<wl_proxy*>(offer)); }

void drop_offer(WatchState& state, Offer* offer) {
  if (!offer) return;
  state.offers.dropped(id_of(offer));
  zwlr_data_control_offer_v1_destroy(offer);
}

void on_offer_type(void* data, Offer* offer, const char* mime) noexcept {
  static_cast<WatchState*>(data)->offers.typed(id_of(offer), mime);
}

const zwlr_data_control_offer_v1_listener kOfferListener = {on_offer_type};

void on_device_data_offer(void* data, zwlr_data_control_device_v1*, Offer* offer) noexcept {
  auto& state = *static_cast<WatchState*>(data);
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, &state);
  state.offers.offered(id_of(offer));
}

void on_device_selection(void* data, zwlr_data_control_device_v1*, Offer* offer) noexcept {
  auto& state = *static_cast<WatchState*>(data);
  if (state.pending) drop_offer(state, *state.pending);
  state.pending = offer;
}

void on_device_finished(void* data, zwlr_data_control_device_v1*) noexcept {
  static_cast<WatchState*>(data)->finished = true;
}

void on_device_primary_selection(void* data, zwlr_data_control_device_v1*, Offer* offer) noexcept {
  drop_offer(*static_cast<WatchState*>(data), offer);  // the primary selection is never read
}

const zwlr_data_control_device_v1_listener kDeviceListener = {on_device_data_offer, on_device_selection,
                                                              on_device_finished, on_device_primary_selection};

void on_seat_capabilities(void* data, wl_seat*, uint32_t capabilities) noexcept {
  static_cast<WatchState*>(data)->keyboard_present = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}

void on_seat_name(void*, wl_seat*, const char*) noexcept {}

const wl_seat_listener kSeatListener = {on_seat_capabilities, on_seat_name};

struct Globals {
  uint32_t seat_name = 0, seat_version = 0;
  uint32_t manager_name = 0, manager_version = 0;
};

void on_registry_global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) noexcept {
  if (!data || version == 0) return;  // no data: start-up is over; version 0 counts as missing
  auto& globals = *static_cast<Globals*>(data);  // counts as missing
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals.seat_name == 0) {
    globals.seat_name = name;
    globals.seat_version = version;
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && globals.manager_name == 0) {
    globals.manager_name = name;
    globals.manager_version = version;
  }
}

void on_registry_global_remove(void*, wl_registry*, uint32_t) noexcept {}

const wl_registry_listener kRegistryListener = {on_registry_global, on_registry_global_remove};

// The whole content of one type of the offer; none when the send fails, is late or breaks, is over
// the limit (then read to its end, uncounted, and logged: cut short it would be a clip it is not),
// or when `wake` becomes readable: the watch is asked to stop.
std::optional<std::string> read_offer(wl_display* display, int wake, Offer* offer, const std::string& mime) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
  UniqueFd read_end(ends[0]);
  {
    UniqueFd write_end(ends[1]);
    zwlr_data_control_offer_v1_receive(offer, mime.c_str(), write_end.get());
    if (wl_display_flush(display) < 0 && errno != EAGAIN) return std::nullopt;
  }  // our copy of the write end closes here, or we'd never see end of file
  const auto deadline = Clock::now() + kReadDeadline;
  std::string bytes;
  uint64_t size = 0;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fds[2] = {{read_end.get(), POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) return std::nullopt;
    if (fds[1].revents & POLLIN) return std::nullopt;
    ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got == 0) {
      if (size <= kMaxRead) return bytes;
      break;
    }
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::nullopt;
    }
    size += static_cast<uint64_t>(got);
    if (size <= kMaxRead) {
      bytes.append(buffer, static_cast<size_t>(got));
    } else if (!bytes.empty()) {
      bytes = std::string();
    }
  }
  // Late: a copy already over the limit is still told of, with what had come of it.
  if (size > kMaxRead) {
    log_line(kTag, "a copy of " + std::to_string(size) + " bytes is over the " + std::to_string(kMaxRead >> 20) +
                       " MiB limit and is not kept");
  }
  return std::nullopt;
}

std::string as_text(std::string bytes) {
  return capture::to_valid_utf8(bytes);
}

capture::ClipReaders offer_readers(wl_display* display, int wake, Offer* offer, const std::vector<std::string>& types) {
  capture::ClipReaders read;
  read.files = [=] {
    std::vector<std::string> paths;
    auto bytes = read_offer(display, wake, offer, "text/uri-list");
    if (!bytes) return paths;
    std::string_view list = *bytes = as_text(std::move(*bytes));
    while (!list.empty()) {
      const auto end = list.find('\n');
      if (auto path = capture::uri_list_line_to_path(list.substr(0, end))) paths.push_back(std::move(*path));
      list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    }
    return paths;
  };
  read.text = [=, &types]() -> std::string {
    auto type = capture::choose_text_type(types);
    auto bytes = type ? read_offer(display, wake, offer, *type) : std::nullopt;
    auto text = bytes ? capture::decode_text(*type, *bytes) : std::nullopt;
    return text.value_or(std::string());
  };
  read.picture = [=]() -> std::optional<RgbaPicture> {
    auto bytes = read_offer(display, wake, offer, "image/png");
    return bytes ? pictures::decode_png_bytes(*bytes) : std::nullopt;
  };
  return read;
}

// What the watch opened; it closes with it, also when its thread was never started.
struct Watch {
  app::App app;
  UniqueFd wake;  // readable once the thread is asked to stop
  wl_display* display;
  wl_event_queue* queue;
  wl_registry* registry;
  wl_seat* seat;
  zwlr_data_control_manager_v1* manager;
  zwlr_data_control_device_v1* device;
  std::unique_ptr<WatchState> state;

  ~Watch() {
    capture::wayland_watch_active.store(false);
    if (state->pending) drop_offer(*state, *state->pending);
    zwlr_data_control_device_v1_destroy(device);
    zwlr_data_control_manager_v1_destroy(manager);
    wl_seat_destroy(seat);
    wl_registry_destroy(registry);
    wl_event_queue_destroy(queue);
    wl_display_disconnect(display);
  }
};

bool stopping(const Watch& watch) {
  pollfd fd{watch.wake.get(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1;
}

// Takes the pending selection: what was there when the device appeared is never reported.
void take_selection(Watch& watch, Offer*& current, bool& first) {
  WatchState& state = *watch.state;
  Offer* offer = *state.pending;
  state.pending.reset();
  drop_offer(state, current);
  current = nullptr;
  if (!offer) {
    first = false;
    return;
  }
  const auto types = state.offers.types(id_of(offer));
  current = offer;
  if (first) {
    first = false;
    return;
  }
  if (!types) return;  // a type of it was lost, and said so
  // Once quitting has stopped the watches, nothing more is read or reported.
  const capture::WatchTurn turn(watch.app);
  if (!turn) return;
  auto copy = capture::decide_copy(capture::wayland_offer_kinds(*types),
                                   offer_readers(watch.display, watch.wake.get(), offer, *types));
  if (stopping(watch)) return;  // its reads were cut short: what they gave is not the copy
  capture::queue_record(watch.app, std::move(copy), std::nullopt);
}

// Waits for the compositor's next events and dispatches them; false when the connection broke or
// the watch is asked to stop.
bool dispatch_next(Watch& watch) {
  wl_display* display = watch.display;
  while (wl_display_prepare_read_queue(display, watch.queue) != 0) {
    if (wl_display_dispatch_queue_pending(display, watch.queue) < 0) return false;
  }
  if (watch.state->pending || watch.state->finished) {  // dispatched just now: the loop has work
    wl_display_cancel_read(display);
    return true;
  }
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return false;
  }
  // Only the stop ends this wait: the compositor may rightly say nothing for hours.
  pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {watch.wake.get(), POLLIN, 0}};
  if (::poll(fds, 2, -1) < 0) {
    wl_display_cancel_read(display);
    return errno == EINTR;
  }
  if (fds[1].revents & POLLIN) {
    wl_display_cancel_read(display);
    return false;
  }
  if (fds[0].revents & POLLIN) {
    if (wl_display_read_events(display) < 0) return false;
  } else {
    wl_display_cancel_read(display);
    if (fds[0].revents & (POLLERR | POLLHUP)) return false;
  }
  return wl_display_dispatch_queue_pending(display, watch.queue) >= 0;
}

void wayland_clipboard_watch(Watch& watch) noexcept {
  Offer* current = nullptr;
  bool first = true;
  try {
    while (!watch.state->finished) {
      if (!dispatch_next(watch)) {
        if (stopping(watch)) break;
        const int error = wl_display_get_error(watch.display);
        log_line(kTag, error != 0 ? std::strerror(error) : "the compositor closed the connection");
        break;
      }
      if (watch.state->pending) take_selection(watch, current, first);
    }
  } catch (const std::exception& error) {
    log_line(kTag, error.what());
  }
  capture::wayland_watch_active.store(false);
  if (!stopping(watch)) log_line(kTag, "the clipboard watch ended; copies come through XWayland from now on");
  drop_offer(*watch.state, current);
}

void close_connection(wl_display* display, wl_event_queue* queue, wl_registry* registry) {
  if (registry) wl_registry_destroy(registry);
  if (queue) wl_event_queue_destroy(queue);
  wl_display_disconnect(display);
}

}  // namespace

void start_wayland_watch(const app::App& app) {
  if (!desktop::is_wayland_without_gnome()) return;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return;
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  if (!queue || !wrapper) {
    if (wrapper) wl_proxy_wrapper_destroy(wrapper);
    close_connection(display, queue, nullptr);
    return;
  }
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  Globals globals;
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  if (!roundtrip_by(display, queue, std::chrono::steady_clock::now() + kStartDeadline)) {
    log_line(kTag, "the compositor did not answer; copies come through XWayland");
    close_connection(display, queue, registry);
    return;
  }
  // Later globals arrive on the watch's thread, after `globals` is gone.
  wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(registry), nullptr);
  if (globals.seat_name == 0 || globals.manager_name == 0) {
    log_line(kTag, "no data-control on this desktop; copies come through XWayland");
    close_connection(display, queue, registry);
    return;
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    close_connection(display, queue, registry);
    return;
  }
  auto state = std::make_unique<WatchState>();
  auto* seat = static_cast<wl_seat*>(wl_registry_bind(registry, globals.seat_name, &wl_seat_interface, 1));
  wl_seat_add_listener(seat, &kSeatListener, state.get());
  auto* manager = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
      registry, globals.manager_name, &zwlr_data_control_manager_v1_interface, std::min(globals.manager_version, 2u)));
  // Objects made from proxies on our queue get their events there too.
  auto* device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
  zwlr_data_control_device_v1_add_listener(device, &kDeviceListener, state.get());
  capture::wayland_watch_active.store(true);
  auto watch = std::unique_ptr<Watch>(
      new Watch{app, std::move(wake), display, queue, registry, seat, manager, device, std::move(state)});
  // The watch closes with the closure, after the callback is gone.
  app.run_thread("wayland-watch", [watch = std::move(watch)](std::stop_token stop) {
    // Once readable the eventfd stays so: every wait of the watch then ends at once.
    std::stop_callback wake(stop, [fd = watch->wake.get()] {
      uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    });
    wayland_clipboard_watch(*watch);
  });
}

}  // namespace qm::wayland
