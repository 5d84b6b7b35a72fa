// The X11 clipboard watch: one thread with its own xcb connection. XFIXES tells it when CLIPBOARD
// changes owner; it then asks the owner for TARGETS into QUILLMOOR_TARGETS on a hidden window,
// reads only what the copy's kind needs and names the source from _NET_ACTIVE_WINDOW's WM_CLASS.
// Every wait polls the connection against a deadline, so a silent owner never hangs the thread,
// and beside it the stop's descriptor, so the thread ends promptly once its stop is requested.
// Without a watchable X server the thread compares the clipboard text every 500 ms instead.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "base/fd.h"
#include "base/stop_wake.h"
#include "clipboard/capture.h"
#include "desktop/desktop.h"
#include "clipboard/pictures.h"

namespace qm::capture {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Connection = Owned<xcb_connection_t, xcb_disconnect>;
template <class T>
using XcbReply = Owned<T, ::free>;
using Event = XcbReply<xcb_generic_event_t>;

constexpr std::string_view kTag = "[clipboard] ";
constexpr auto kSettle = 30ms;
constexpr auto kTargetsDeadline = 800ms;
// Re-armed on each INCR chunk, so only a stalled owner runs out.
constexpr auto kReadDeadline = 2s;
constexpr auto kPollInterval = 500ms;
constexpr auto kWlPasteDeadline = 2s;
constexpr size_t kMaxRead = kMaxCopyBytes;
constexpr uint32_t kMaxTargets = 4096;

struct X11SelectionWatch {
  Connection conn;
  xcb_window_t window = XCB_NONE;
  xcb_atom_t clipboard = XCB_NONE;
  xcb_atom_t targets = XCB_NONE;
  xcb_atom_t property = XCB_NONE;  // QUILLMOOR_TARGETS
  xcb_atom_t data = XCB_NONE;      // QUILLMOOR_DATA: content conversions
  xcb_atom_t incr = XCB_NONE;
  uint8_t xfixes_notify = 0;  // response type of XFixesSelectionNotify
  bool pending = false;
  std::unordered_map<std::string, xcb_atom_t> atoms;  // content targets asked for so far
  const StopWake* stop = nullptr;  // the watch thread's; its waits end at the stop
};

bool stopped(const X11SelectionWatch& watch) { return watch.stop && watch.stop->stopped(); }

// Polls the connection and the stop until one is readable or the deadline (none: no deadline)
// passes; false on the stop, at the deadline and when the connection failed.
bool wait_readable(const X11SelectionWatch& watch, std::optional<Clock::time_point> deadline) {
  xcb_connection_t* conn = watch.conn.get();
  for (;;) {
    if (stopped(watch) || xcb_connection_has_error(conn)) return false;
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left <= 0ms) return false;
      timeout = static_cast<int>(left.count());
    }
    if (watch.stop) timeout = watch.stop->bound(timeout);
    pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {watch.stop ? watch.stop->fd() : -1, POLLIN, 0}};
    if (::poll(fds, 2, timeout) > 0 && fds[0].revents != 0) return !stopped(watch);
  }
}

xcb_atom_t intern(xcb_connection_t* conn, std::string_view name) {
  auto cookie = xcb_intern_atom(conn, 0, static_cast<uint16_t>(name.size()), name.data());
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn, cookie, nullptr));
  return reply ? reply->atom : XCB_NONE;
}

XcbReply<xcb_get_property_reply_t> x11_get_property(xcb_connection_t* conn, bool del, xcb_window_t window,
                                                    xcb_atom_t property, xcb_atom_t type, uint32_t length) {
  auto cookie = xcb_get_property(conn, del, window, property, type, 0, length);
  return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(conn, cookie, nullptr));
}

std::string property_bytes(const xcb_get_property_reply_t* reply) {
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
  const int length = xcb_get_property_value_length(reply);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// The screen's root, or XCB_NONE when the default screen does not exist.
xcb_window_t default_root(xcb_connection_t* conn, int screen_number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; it.rem > 0 && i < screen_number; ++i) xcb_screen_next(&it);
  return it.rem > 0 ? it.data->root : XCB_NONE;
}

bool is_clipboard_change(const X11SelectionWatch& watch, const xcb_generic_event_t* event) {
  if (watch.xfixes_notify == 0 || (event->response_type & 0x7f) != watch.xfixes_notify) return false;
  return reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event)->selection == watch.clipboard;
}

// With `select_changes` false the watch only converts (the polling reads where XFIXES is missing).
std::optional<X11SelectionWatch> watch_x11_selection(bool select_changes, const StopWake* stop) {
  int screen_number = 0;
  Connection conn(xcb_connect(nullptr, &screen_number));
  if (!conn || xcb_connection_has_error(conn.get())) return std::nullopt;
  X11SelectionWatch watch;
  watch.stop = stop;
  if (select_changes) {
    const auto* xfixes = xcb_get_extension_data(conn.get(), &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) return std::nullopt;
    XcbReply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(conn.get(), xcb_xfixes_query_version(conn.get(), 5, 0), nullptr));
    if (!version) return std::nullopt;
    watch.xfixes_notify = static_cast<uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
  }
  const xcb_window_t root = default_root(conn.get(), screen_number);
  if (root == XCB_NONE) return std::nullopt;
  watch.clipboard = intern(conn.get(), "CLIPBOARD");
  watch.targets = intern(conn.get(), "TARGETS");
  watch.property = intern(conn.get(), "QUILLMOOR_TARGETS");
  watch.data = intern(conn.get(), "QUILLMOOR_DATA");
  watch.incr = intern(conn.get(), "INCR");
  if (!watch.clipboard || !watch.targets || !watch.property || !watch.data || !watch.incr) return std::nullopt;
  watch.window = xcb_generate_id(conn.get());
  // Property changes are needed for INCR transfers (large pictures arrive in chunks).
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  auto made = xcb_create_window_checked(conn.get(), XCB_COPY_FROM_PARENT, watch.window, root, 0, 0, 1, 1, 0,
                                        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  if (XcbReply<xcb_generic_error_t> error(xcb_request_check(conn.get(), made)); error) return std::nullopt;
  if (select_changes) {
    xcb_xfixes_select_selection_input(conn.get(), root, watch.clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  }
  if (xcb_flush(conn.get()) <= 0) return std::nullopt;
  watch.conn = std::move(conn);
  return watch;
}

// Waits for an event that `wanted` accepts. Owner changes seen meanwhile set `pending`; other
// events are dropped. Null at the deadline, on the stop or when the connection failed.
template <class Wanted>
Event wait_for_event(X11SelectionWatch& watch, std::optional<Clock::time_point> deadline, Wanted wanted) {
  xcb_connection_t* conn = watch.conn.get();
  for (;;) {
    while (Event event{xcb_poll_for_event(conn)}) {
      if (wanted(event.get())) return event;
      if (is_clipboard_change(watch, event.get())) watch.pending = true;
    }
    if (!wait_readable(watch, deadline)) return nullptr;
  }
}

// ConvertSelection into `into`; the SelectionNotify's property, or XCB_NONE when refused or late.
xcb_atom_t convert(X11SelectionWatch& watch, xcb_atom_t target, xcb_atom_t into, Clock::duration wait) {
  xcb_convert_selection(watch.conn.get(), watch.window, watch.clipboard, target, into, XCB_CURRENT_TIME);
  if (xcb_flush(watch.conn.get()) <= 0) return XCB_NONE;
  Event answer = wait_for_event(watch, Clock::now() + wait, [&](const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
    const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
    return notify->requestor == watch.window && notify->target == target;
  });
  if (!answer) return XCB_NONE;
  return reinterpret_cast<const xcb_selection_notify_event_t*>(answer.get())->property;
}

std::optional<std::vector<std::string>> read_clipboard_targets(X11SelectionWatch& watch) {
  if (convert(watch, watch.targets, watch.property, kTargetsDeadline) == XCB_NONE) return std::nullopt;
  xcb_connection_t* conn = watch.conn.get();
  auto reply = x11_get_property(conn, true, watch.window, watch.property, XCB_GET_PROPERTY_TYPE_ANY, kMaxTargets);
  if (!reply || reply->format != 32) return std::nullopt;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  // All names are asked for before the first answer is awaited.
  std::vector<xcb_get_atom_name_cookie_t> cookies;
  for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_atom_name(conn, atoms[i]));
  std::vector<std::string> names;
  for (auto cookie : cookies) {
    XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(conn, cookie, nullptr));
    if (!name) continue;
    std::string text(xcb_get_atom_name_name(name.get()), static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
    names.push_back(to_valid_utf8(text));
  }
  return names;
}

// A copy over the limit is not kept at all: cut short, it would be stored as a clip it is not.
void log_over_limit(uint64_t size) {
  log_line(kTag, "a copy of " + std::to_string(size) + " bytes is over the " + std::to_string(kMaxRead >> 20) +
                     " MiB limit and is not kept");
}

// The chunks of an INCR transfer: each new value of the property is one, an empty one ends it. One
// over the limit is still read to its end (the owner waits for that) but not kept.
std::optional<std::string> read_incr(X11SelectionWatch& watch, xcb_atom_t* type) {
  std::string bytes;
  uint64_t size = 0;
  for (;;) {
    Event changed = wait_for_event(watch, Clock::now() + kReadDeadline, [&](const xcb_generic_event_t* event) {
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      return notify->window == watch.window && notify->atom == watch.data &&
             notify->state == XCB_PROPERTY_NEW_VALUE;
    });
    if (!changed) return std::nullopt;
    auto chunk = x11_get_property(watch.conn.get(), true, watch.window, watch.data, XCB_GET_PROPERTY_TYPE_ANY,
                                  UINT32_MAX / 4);
    if (!chunk) return std::nullopt;
    const int length = xcb_get_property_value_length(chunk.get());
    if (length <= 0) {
      if (size <= kMaxRead) return bytes;
      log_over_limit(size);
      return std::nullopt;
    }
    *type = chunk->type;
    size += static_cast<uint64_t>(length);
    if (size <= kMaxRead) {
      bytes += property_bytes(chunk.get());
    } else {
      bytes = std::string();  // the memory goes at once; nothing of it is kept
    }
    xcb_flush(watch.conn.get());
  }
}

// One target's content, whole; none when refused, late or too large to be a clip. `type` gets
// the type the owner answered with.
std::optional<std::string> read_target(X11SelectionWatch& watch, std::string_view target_name,
                                       xcb_atom_t* type = nullptr) {
  xcb_atom_t answered = XCB_NONE;
  if (type == nullptr) type = &answered;
  auto known = watch.atoms.find(std::string(target_name));
  const xcb_atom_t target = known != watch.atoms.end() ? known->second : intern(watch.conn.get(), target_name);
  if (target == XCB_NONE) return std::nullopt;
  watch.atoms.emplace(target_name, target);
  const xcb_atom_t property = convert(watch, target, watch.data, kReadDeadline);
  if (property == XCB_NONE) return std::nullopt;
  auto reply =
      x11_get_property(watch.conn.get(), true, watch.window, property, XCB_GET_PROPERTY_TYPE_ANY, UINT32_MAX / 4);
  if (!reply) return std::nullopt;
  if (reply->type == watch.incr) {
    xcb_flush(watch.conn.get());  // the delete above tells the owner to start sending
    return read_incr(watch, type);
  }
  *type = reply->type;
  std::string bytes = property_bytes(reply.get());
  if (bytes.size() > kMaxRead) {
    log_over_limit(bytes.size());
    return std::nullopt;
  }
  return bytes;
}

// The name of the type an owner answered TEXT with: that is the text's encoding.
std::string answered_text_type(X11SelectionWatch& watch, xcb_atom_t type) {
  if (type == XCB_NONE) return "TEXT";
  xcb_connection_t* conn = watch.conn.get();
  XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(conn, xcb_get_atom_name(conn, type), nullptr));
  if (!name) return "TEXT";
  return std::string(xcb_get_atom_name_name(name.get()), static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
}

// The clipboard text, read as the Wayland watch reads it; empty when there is none or every read
// of an offered text type fails.
std::string read_text(X11SelectionWatch& watch, const std::vector<std::string>& types) {
  // Without a type list (the owner did not answer TARGETS) UTF8_STRING is still worth asking for.
  const auto wanted = types.empty() ? std::vector<std::string>{"UTF8_STRING"} : offered_text_types(types);
  for (const auto& type : wanted) {
    xcb_atom_t answered = XCB_NONE;
    auto bytes = read_target(watch, type, &answered);
    if (!bytes) continue;
    auto text = decode_text(type == "TEXT" ? answered_text_type(watch, answered) : type, *bytes);
    if (text) return std::move(*text);
  }
  return {};
}

ClipReaders x11_readers(X11SelectionWatch& watch, const std::vector<std::string>& types) {
  ClipReaders read;
  read.files = [&watch, &types] {
    const bool has_list = std::ranges::find(types, "text/uri-list") != types.end();
    auto bytes = read_target(watch, has_list ? "text/uri-list" : "x-special/gnome-copied-files");
    return bytes ? file_paths_from_uri_list(*bytes) : std::vector<std::string>{};
  };
  read.text = [&watch, &types] { return read_text(watch, types); };
  read.picture = [&watch]() -> std::optional<RgbaPicture> {
    auto bytes = read_target(watch, "image/png");
    return bytes ? pictures::decode_png_bytes(*bytes) : std::nullopt;
  };
  return read;
}

struct SourceConnection {
  Connection conn;
  int screen = 0;
  xcb_atom_t active = XCB_NONE;
  xcb_atom_t pid = XCB_NONE;
  void reset() {
    conn.reset();
    active = pid = XCB_NONE;
  }
};

// The application that had the focus. The connection is kept between copies and dropped after
// a failed request, to be opened again by the next copy.
std::optional<CopySource> active_window_source(SourceConnection& cached) {
  if (!env("DISPLAY")) return std::nullopt;
  if (!cached.conn) {
    Connection conn(xcb_connect(nullptr, &cached.screen));
    if (!conn || xcb_connection_has_error(conn.get())) return std::nullopt;
    cached.conn = std::move(conn);
    cached.active = intern(cached.conn.get(), "_NET_ACTIVE_WINDOW");
    cached.pid = intern(cached.conn.get(), "_NET_WM_PID");
  }
  xcb_connection_t* conn = cached.conn.get();
  const xcb_window_t root = default_root(conn, cached.screen);
  auto active = root && cached.active ? x11_get_property(conn, false, root, cached.active, XCB_ATOM_WINDOW, 1) : nullptr;
  if (!active) {
    cached.reset();
    return std::nullopt;
  }
  if (active->format != 32 || xcb_get_property_value_length(active.get()) != 4) return std::nullopt;
  const xcb_window_t window = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
  if (window == XCB_NONE) return std::nullopt;
  if (cached.pid) {
    auto pid = x11_get_property(conn, false, window, cached.pid, XCB_ATOM_CARDINAL, 1);
    if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) == 4 &&
        *static_cast<const uint32_t*>(xcb_get_property_value(pid.get())) == static_cast<uint32_t>(::getpid())) {
      return std::nullopt;  // a window of ours
    }
  }
  auto wm_class = x11_get_property(conn, false, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256);
  if (!wm_class) {
    cached.reset();
    return std::nullopt;
  }
  return source_window_text(property_bytes(wm_class.get()));
}

bool copies_are_wanted() { return !desktop::connector_alive() && !wayland_watch_active.load(); }

bool same_copy(const std::optional<CopiedClip>& a, const std::optional<CopiedClip>& b) {
  if (!a || !b || a->index() != b->index()) return false;
  if (const auto* text = std::get_if<Text>(&*a)) return text->text == std::get<Text>(*b).text;
  if (const auto* files = std::get_if<Files>(&*a)) return files->paths == std::get<Files>(*b).paths;
  if (const auto* picture = std::get_if<RgbaPicture>(&*a)) {
    const auto& other = std::get<RgbaPicture>(*b);
    return picture->width == other.width && picture->height == other.height && picture->rgba == other.rgba;
  }
  return true;
}

// Owner changes already queued are one change for us: whatever they set, the reads that follow
// see only the newest. One turn for all of them keeps a copy from being reported twice.
void drop_queued_changes(X11SelectionWatch& watch) {
  watch.pending = false;
  while (Event event{xcb_poll_for_event(watch.conn.get())}) {
  }
}

struct TurnMemory {
  SourceConnection source_conn;
  std::optional<CopiedClip> last;  // the previous turn's copy
};

// One turn per owner change; false when the connection ended or the stop came.
bool watch_turn(const app::App& app, X11SelectionWatch& watch, TurnMemory& memory) {
  // A change seen during the previous turn's reads may be the very copy those reads got.
  const bool seen_mid_read = watch.pending;
  if (!watch.pending) {
    // No deadline: the next copy may be hours away; the stop wakes the wait.
    Event change = wait_for_event(watch, std::nullopt,
                                  [&](const xcb_generic_event_t* event) { return is_clipboard_change(watch, event); });
    if (!change) return false;
  }
  // Quitting waits for a copy seen before it, until its report is queued.
  const WatchTurn turn(app);
  if (!turn) return false;
  // The focused window is asked during the settle wait: it is the same window 30 ms later, and
  // a turn that ends sooner is ready for the next copy sooner.
  const auto settled = Clock::now() + kSettle;
  auto source = active_window_source(memory.source_conn);
  if (watch.stop && !watch.stop->sleep_until(settled)) return false;
  drop_queued_changes(watch);
  if (xcb_connection_has_error(watch.conn.get())) return false;
  std::optional<CopiedClip> copy;
  // Nothing is read for a copy that would be dropped anyway.
  if (copies_are_wanted()) {
    const auto types = read_clipboard_targets(watch).value_or(std::vector<std::string>{});
    copy = decide_copy(x11_offer_kinds(types), x11_readers(watch, types));
  }
  // Reads cut short by the stop read nothing whole: no report.
  if (stopped(watch)) return false;
  if (seen_mid_read && same_copy(copy, memory.last)) return true;
  memory.last = copy;
  queue_report(app, std::move(copy), std::move(source));
  return true;
}

// One wl-paste at a time, each with a deadline: a compositor or a clipboard owner that never answers
// must not hold the watch. A run cut at its deadline is logged once per watch.
struct WlPaste {
  const StopWake& stop;
  bool said_late = false;
};

// Its output, or none when it failed, ran out of time or the watch stopped. Spawned with stdin and
// stderr on the null device and its pipe close-on-exec on our side: a web process WebKit starts
// meanwhile on another thread must not keep the write end open.
std::optional<std::string> run_for_output(WlPaste& run, std::vector<const char*> argv) {
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (started != 0) return std::nullopt;
  const auto deadline = Clock::now() + kWlPasteDeadline;
  std::string out;
  bool whole = false;
  bool late = false;
  for (;;) {
    if (run.stop.stopped()) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    pollfd fds[2] = {{read_end.get(), POLLIN, 0}, {run.stop.fd(), POLLIN, 0}};
    const int ready = ::poll(fds, run.stop.fd() >= 0 ? 2 : 1, run.stop.bound(static_cast<int>(left.count())));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      whole = true;
      break;
    } else if (errno != EINTR && errno != EAGAIN) {
      break;
    }
  }
  if (!whole) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (late && !run.said_late) {
    run.said_late = true;
    log_line(kTag, "wl-paste did not answer within 2 s and was stopped");
  }
  if (!whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

xcb_window_t selection_owner(X11SelectionWatch& watch) {
  xcb_connection_t* conn = watch.conn.get();
  XcbReply<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, watch.clipboard), nullptr));
  return reply ? reply->owner : XCB_NONE;
}

// The owner's window and the time it took the clipboard: a new copy changes one of them.
std::pair<xcb_window_t, std::optional<std::string>> ownership(X11SelectionWatch& watch) {
  return {selection_owner(watch), read_target(watch, "TIMESTAMP")};
}

std::vector<std::string> wayland_types(WlPaste& run) {
  std::vector<std::string> types;
  auto listed = run_for_output(run, {"wl-paste", "--list-types"});
  if (!listed) return types;
  const std::string text = to_valid_utf8(*listed);
  size_t at = 0;
  while (at <= text.size()) {
    const auto end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (!line.empty()) types.emplace_back(line);
    at = end + 1;
  }
  return types;
}

bool has_password_hint(const std::vector<std::string>& types) {
  return std::ranges::find(types, kPasswordHint) != types.end();
}

// The hint and the text of one copy: both come from one TARGETS answer, and a change of owner
// between the first and the last request (XFixes where it runs, else the owner and its TIMESTAMP
// asked before and after) marks the look as changed.
PolledLook look_at_clipboard(const StopWake& stop, WlPaste& run) {
  auto watch = watch_x11_selection(true, &stop);
  if (!watch) watch = watch_x11_selection(false, &stop);
  if (watch) {
    const auto before = ownership(*watch);
    const auto types = read_clipboard_targets(*watch).value_or(std::vector<std::string>{});
    PolledLook look{read_text(*watch, types), has_password_hint(types)};
    // Changes seen during the reads set `pending`; the last request's answer brought the rest.
    look.changed = ownership(*watch) != before || watch->pending;
    while (Event event{xcb_poll_for_event(watch->conn.get())})
      look.changed = look.changed || is_clipboard_change(*watch, event.get());
    return look;
  }
  if (!env("WAYLAND_DISPLAY")) return {};
  // wl-paste asks each time anew: the type lists around the read tell a change in most cases. The
  // type is the one the watches would read, not the one wl-paste would pick for "text".
  const auto types = wayland_types(run);
  std::optional<std::string> text;
  if (const auto type = choose_text_type(types)) {
    if (auto bytes = run_for_output(run, {"wl-paste", "--no-newline", "--type", type->c_str()})) {
      text = decode_text(*type, *bytes);
    }
  }
  const auto after = wayland_types(run);
  return {std::move(text), has_password_hint(types) || has_password_hint(after), types != after};
}

void poll_clipboard_text(const app::App& app, const StopWake& stop) {
  SourceConnection source_conn;
  WlPaste run{stop};
  std::string last = look_at_clipboard(stop, run).text.value_or("");
  for (;;) {
    do {
      if (!stop.sleep_for(kPollInterval)) return;
    } while (wayland_watch_active.load());
    const WatchTurn turn(app);
    if (!turn) return;
    PolledLook look = look_at_clipboard(stop, run);
    if (stop.stopped()) return;
    std::string text = look.text.value_or("");
    auto copy = polled_copy(std::move(look), last);
    if (!copy) continue;
    last = std::move(text);
    report_copy(app, std::move(copy), active_window_source(source_conn));
  }
}

// Its connections close as it returns.
void clipboard_watch_loop(app::App app, std::stop_token token) noexcept {
  try {
    if (!env("DISPLAY") && !env("WAYLAND_DISPLAY")) {
      log_line(kTag, "cannot open the clipboard: no X11 or Wayland display");
      return;
    }
    const StopWake stop(token);
    if (auto watch = watch_x11_selection(true, &stop)) {
      TurnMemory memory;
      while (watch_turn(app, *watch, memory)) {
      }
      if (watches_stopped(app) || stop.stopped()) return;
      log_line(kTag, "the X connection ended; comparing the text from now on");
    }
    poll_clipboard_text(app, stop);
  } catch (const std::exception& error) {
    log_line(kTag, std::string("the clipboard watch stopped: ") + error.what());
  }
}

}  // namespace

void start_x11_watch(const app::App& app) {
  app.run_thread("clipboard-watch", [app](std::stop_token stop) { clipboard_watch_loop(app, std::move(stop)); });
}

std::optional<CopiedClip> polled_copy(PolledLook look, std::string_view last) {
  if (look.changed || !look.text || look.text->empty() || *look.text == last) return std::nullopt;
  if (look.concealed) return Concealed{};
  return Text{std::move(*look.text)};
}

}  // namespace qm::capture
