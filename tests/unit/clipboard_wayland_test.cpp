// Serving what we set on Wayland to readers that misbehave, under sway headless
// (tests/desktop/clipboard_wayland_test.sh). The misbehaving reader is this process asking over a
// connection of its own, so the test holds the pipe the owner writes into.
#include <fcntl.h>
#include <poll.h>
#include <wayland-client.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/fd.h"
#include "clipboard/clipboard.h"
#include "clipboard/clipboard_backends.h"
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

}  // namespace
}  // namespace qm::clipboard
