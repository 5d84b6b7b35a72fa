// Serving what we set on Wayland to readers that misbehave, and the watch's and the writer's ends,
// under sway headless (tests/desktop/clipboard_wayland_test.sh). The misbehaving reader and owner
// are this process over connections of its own, so the test holds the pipes the other side uses.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <wayland-client.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/fd.h"
#include "clipboard/capture.h"
#include "clipboard/clipboard.h"
#include "clipboard/clipboard_backends.h"
#include "clipboard/wayland.h"
#include "desktop_support.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace qm::clipboard {
namespace {

constexpr const char* kUtf8Text = "text/plain;charset=utf-8";

// A data-control client that asks the selection's owner for text and leaves reading to the test.
class Asker {
 public:
  Asker() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    wl_display_roundtrip(display_);
    if (!seat_ || !manager_) return;
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
  }
  Asker(const Asker&) = delete;
  Asker& operator=(const Asker&) = delete;
  ~Asker() {
    if (offer_) zwlr_data_control_offer_v1_destroy(offer_);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }

  // The read end of a pipe the owner was asked to fill with the text; none when no text is offered
  // within the deadline.
  UniqueFd ask() {
    if (!device_) return {};
    bool offered = test::wait_until(std::chrono::seconds(5), [&] {
      return wl_display_roundtrip(display_) >= 0 && offer_ && has_text_;
    });
    int ends[2];
    if (!offered || ::pipe2(ends, O_CLOEXEC) != 0) return {};
    UniqueFd read_end(ends[0]);
    zwlr_data_control_offer_v1_receive(offer_, kUtf8Text, ends[1]);
    wl_display_flush(display_);
    ::close(ends[1]);
    return read_end;
  }

 private:
  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* self = static_cast<Asker*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !self->manager_) {
      self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
  }
  static void on_remove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener = {on_global, on_remove};

  static void on_type(void* data, zwlr_data_control_offer_v1* offer, const char* mime) {
    auto* self = static_cast<Asker*>(data);
    if (offer == self->incoming_ && std::strcmp(mime, kUtf8Text) == 0) self->incoming_has_text_ = true;
  }
  static constexpr zwlr_data_control_offer_v1_listener kOfferListener = {on_type};

  static void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<Asker*>(data);
    self->incoming_ = offer;
    self->incoming_has_text_ = false;
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, self);
  }
  static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<Asker*>(data);
    if (self->offer_ && self->offer_ != offer) zwlr_data_control_offer_v1_destroy(self->offer_);
    self->offer_ = offer;
    self->has_text_ = offer && offer == self->incoming_ && self->incoming_has_text_;
  }
  static void on_finished(void*, zwlr_data_control_device_v1*) {}
  static void on_primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener = {on_data_offer, on_selection, on_finished,
                                                                           on_primary};

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwlr_data_control_offer_v1* incoming_ = nullptr;
  bool incoming_has_text_ = false;
  zwlr_data_control_offer_v1* offer_ = nullptr;
  bool has_text_ = false;
};

// A data-control client that owns the selection with a text it never sends: the pipes it is asked
// to fill are kept open and left empty.
class SilentOwner {
 public:
  SilentOwner() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    wl_display_roundtrip(display_);
    if (seat_ && manager_) device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
  }
  SilentOwner(const SilentOwner&) = delete;
  SilentOwner& operator=(const SilentOwner&) = delete;
  ~SilentOwner() {
    if (source_) zwlr_data_control_source_v1_destroy(source_);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }

  // Takes the selection and waits until someone asks for the text; the pipes of the askers.
  std::vector<UniqueFd> take_and_wait_to_be_asked() {
    if (!device_) return {};
    source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
    zwlr_data_control_source_v1_offer(source_, kUtf8Text);
    zwlr_data_control_source_v1_add_listener(source_, &kSourceListener, this);
    zwlr_data_control_device_v1_set_selection(device_, source_);
    test::wait_until(std::chrono::seconds(10), [&] { return wl_display_roundtrip(display_) < 0 || !asked_.empty(); });
    return std::move(asked_);
  }

 private:
  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* self = static_cast<SilentOwner*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !self->manager_) {
      self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
  }
  static void on_remove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener = {on_global, on_remove};

  static void on_send(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
    static_cast<SilentOwner*>(data)->asked_.emplace_back(fd);
  }
  static void on_cancelled(void*, zwlr_data_control_source_v1*) {}
  static constexpr zwlr_data_control_source_v1_listener kSourceListener = {on_send, on_cancelled};

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwlr_data_control_source_v1* source_ = nullptr;
  std::vector<UniqueFd> asked_;
};

// What each open descriptor of the process is (a socket, a pipe, an eventfd, a file), by number;
// with a `kind` ("socket", "pipe"), only those.
std::map<int, std::string> open_descriptors(std::string_view kind = {}) {
  std::map<int, std::string> open;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return open;
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == ::dirfd(dir)) continue;
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string_view(target).starts_with(kind)) {
      open[fd] = target;
    }
  }
  ::closedir(dir);
  return open;
}

std::map<int, std::string> open_descriptors_of(std::map<int, std::string> all, std::string_view kind) {
  std::erase_if(all, [&](const auto& entry) { return !entry.second.starts_with(kind); });
  return all;
}

// The threads of the process with this name.
int threads_named(std::string_view name) {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  ::closedir(dir);
  return count;
}

std::string pasted() { return test::run_program({"wl-paste", "--no-newline"}).out; }

std::string read_to_end(int fd) {
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// True once every writer of the pipe has closed its end, read or not.
bool writers_gone(int read_end) {
  pollfd p{read_end, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

TEST(ClipboardWayland, ReadersThatStallOrLeaveCostNeitherTheClipNorLaterPastes) {
  QM_NEEDS_DISPLAY("QM_TEST_WAYLAND");
  auto app = app::App::detached({});
  ASSERT_TRUE(wl::available(app)) << "sway offers data-control";
  // Far more than a pipe holds, in numbered lines so a cut shows.
  std::string big;
  for (int line = 0; big.size() < (12u << 20); ++line) big += "line " + std::to_string(line) + " of the big text\n";
  ASSERT_TRUE(set_clipboard_text(app, big));

  Asker asker;
  // One reader leaves at once (the write meets EPIPE), one asks and never reads.
  UniqueFd left = asker.ask();
  ASSERT_TRUE(left) << "our text is not offered";
  left.reset();
  UniqueFd stalled = asker.ask();
  ASSERT_TRUE(stalled);

  // A reader that reads is served in full while the stalled one waits.
  auto pasted = test::run_program({"wl-paste", "--no-newline"});
  EXPECT_EQ(pasted.status, 0);
  EXPECT_TRUE(pasted.out == big) << "got " << pasted.out.size() << " of " << big.size() << " bytes";

  // The stalled one is cut off after its deadline though nothing was read.
  EXPECT_TRUE(test::wait_until(std::chrono::seconds(30), [&] { return writers_gone(stalled.get()); }))
      << "the write to a reader that never reads was never given up";
  pasted = test::run_program({"wl-paste", "--no-newline"});
  EXPECT_TRUE(pasted.out == big) << "after the cut: got " << pasted.out.size() << " of " << big.size() << " bytes";
  const std::string part = read_to_end(stalled.get());
  EXPECT_LT(part.size(), big.size());
  EXPECT_TRUE(big.starts_with(part)) << "what the stalled reader holds is a beginning of the text";
}

// Quit asks the App's threads to stop: the watch and the writer end by the deadline, whatever they
// wait on, and close what they opened.
TEST(ClipboardWayland, TheWatchAndTheWriterEndWhenTheAppStopsThem) {
  QM_NEEDS_DISPLAY("QM_TEST_WAYLAND");
  struct Row {
    const char* name;
    // What goes on when the stop comes; the descriptors the test holds meanwhile.
    std::function<std::vector<UniqueFd>(const app::App&, Asker&, SilentOwner&)> during;
  };
  const Row rows[] = {
      {"both idle after our copy", [](const app::App&, Asker&, SilentOwner&) { return std::vector<UniqueFd>{}; }},
      {"a reader takes nothing of our copy",
       [](const app::App& app, Asker& asker, SilentOwner&) {
         std::vector<UniqueFd> held;
         const std::string big(4u << 20, 'x');  // more than a pipe holds
         EXPECT_TRUE(set_clipboard_text(app, big));
         EXPECT_TRUE(pasted() == big) << "the big text is not served";  // so the asker sees it offered
         held.push_back(asker.ask());
         EXPECT_TRUE(held.back()) << "our text is not offered";
         // The writer has begun: the pipe holds what it took, and the writer waits to write the rest.
         pollfd p{held.back().get(), POLLIN, 0};
         EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the writer never wrote";
         return held;
       }},
      {"the watch reads from an owner that never answers",
       [](const app::App&, Asker&, SilentOwner& owner) {
         auto held = owner.take_and_wait_to_be_asked();
         EXPECT_FALSE(held.empty()) << "the watch never asked for the copy";
         return held;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Asker asker;
    SilentOwner owner;
    const auto before = open_descriptors();
    std::optional<app::App> app = app::App::detached({});
    wayland::start_wayland_watch(*app);
    ASSERT_TRUE(capture::wayland_watch_active.load()) << "the watch did not start";
    ASSERT_TRUE(set_clipboard_text(*app, row.name));
    EXPECT_EQ(pasted(), row.name);
    auto held = row.during(*app, asker, owner);

    EXPECT_TRUE(app->stop_threads(std::chrono::steady_clock::now() + app::App::kThreadStopDeadline))
        << "a thread was still running";
    EXPECT_TRUE(test::wait_until(std::chrono::seconds(5), [] {
      return threads_named("wayland-watch") + threads_named("clipboard-write") == 0;
    })) << "a thread of the watch or the writer is left";
    EXPECT_FALSE(capture::wayland_watch_active.load());
    EXPECT_FALSE(set_clipboard_text(*app, "after the stop")) << "a write after the stop was taken";
    held.clear();
    EXPECT_EQ(open_descriptors("socket"), open_descriptors_of(before, "socket")) << "a connection is left open";
    app.reset();  // the App ends once its queued reports let go of it too
    EXPECT_TRUE(test::wait_until(std::chrono::seconds(5), [&] { return open_descriptors() == before; }))
        << "the watch or the writer left a descriptor open";
  }
}

// Each App writes through a writer of its own, which ends with it: a stopped App's writer takes
// nothing more, the other's still serves, and the last copy of an App let go ends its writer.
TEST(ClipboardWayland, EachAppHasAWriterOfItsOwn) {
  QM_NEEDS_DISPLAY("QM_TEST_WAYLAND");
  const auto before = open_descriptors();
  std::optional<app::App> first = app::App::detached({});
  std::optional<app::App> second = app::App::detached({});
  ASSERT_TRUE(wl::available(*first));
  ASSERT_TRUE(wl::available(*second));
  EXPECT_TRUE(test::wait_until(std::chrono::seconds(5), [] { return threads_named("clipboard-write") == 2; }));
  const std::pair<app::App*, const char*> writes[] = {
      {&*first, "from the first"}, {&*second, "from the second"}, {&*first, "the first again"}};
  for (const auto& [app, text] : writes) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(set_clipboard_text(*app, text));
    EXPECT_EQ(pasted(), text);
  }

  EXPECT_TRUE(first->stop_threads(std::chrono::steady_clock::now() + app::App::kThreadStopDeadline));
  EXPECT_FALSE(set_clipboard_text(*first, "from the stopped one"));
  ASSERT_TRUE(set_clipboard_text(*second, "the second still"));
  EXPECT_EQ(pasted(), "the second still");
  EXPECT_TRUE(test::wait_until(std::chrono::seconds(5), [] { return threads_named("clipboard-write") == 1; }));

  second.reset();  // no stop_threads: the App's end ends its writer
  first.reset();
  EXPECT_TRUE(test::wait_until(std::chrono::seconds(5), [] { return threads_named("clipboard-write") == 0; }));
  EXPECT_EQ(open_descriptors(), before) << "a writer left a descriptor open";
}

}  // namespace
}  // namespace qm::clipboard
