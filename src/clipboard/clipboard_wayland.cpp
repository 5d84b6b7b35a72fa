// The Wayland road: wlr data-control. Each App has a writer, made on its first use and ended with
// it: a thread that owns one connection and serves what we set; other threads hand it jobs through
// a queue and an eventfd, so every Wayland call of that connection happens on its thread. A stop of
// the thread wakes it through the same eventfd, and it closes its connection. Each `send` is
// answered by the same loop through a non-blocking pipe, so a slow reader never stalls it, and a
// reader that stops taking bytes is cut off: it holds neither a thread nor the clip. Reads use a
// connection of their own: the owner may be our writer thread, which must stay free to answer.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <span>
#include <vector>

#include "base/fd.h"
#include "clipboard/capture.h"
#include "clipboard/clipboard.h"
#include "clipboard/clipboard_backends.h"
#include "clipboard/wayland_wait.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace qm::clipboard::wl {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTag = "[clipboard] ";
constexpr int kReadDeadlineMs = 2000;
// For the compositor to answer when a connection opens.
constexpr auto kOpenDeadline = std::chrono::seconds(2);
// For the writer thread to take a job.
constexpr auto kJobDeadline = std::chrono::seconds(2);
// A reader that takes nothing for this long has hung or forgotten us: its paste is cut off.
constexpr auto kWriteStall = std::chrono::seconds(5);
// And no paste is served longer than this: 64 MiB needs a reader of about 1 MiB/s.
constexpr auto kWriteLimit = std::chrono::seconds(60);
constexpr const char* kNoWayland = "The Wayland clipboard cannot be reached";
// The types our text is served as, each with the same bytes. Reads rank the types of an offer with
// capture::offered_text_types, as the copy watches do.
constexpr const char* kServedTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};

// The objects of one connection: the first seat and the data-control manager.
struct Globals {
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) noexcept {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && g->seat == nullptr) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && g->manager == nullptr) {
    g->manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, uint32_t) noexcept {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// Offers seen on a device, with their MIME types; the selection names one of them.
struct Offers {
  std::vector<std::pair<zwlr_data_control_offer_v1*, std::vector<std::string>>> seen;
  zwlr_data_control_offer_v1* selection = nullptr;
  bool finished = false;
  ~Offers() { drop(); }
  void drop() {
    for (auto& [offer, types] : seen) zwlr_data_control_offer_v1_destroy(offer);
    seen.clear();
    selection = nullptr;
  }
  const std::vector<std::string>* types_of(zwlr_data_control_offer_v1* offer) const {
    for (const auto& [o, types] : seen) {
      if (o == offer) return &types;
    }
    return nullptr;
  }
};

void on_offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* mime) noexcept {
  for (auto& [o, types] : static_cast<Offers*>(data)->seen) {
    if (o == offer) types.emplace_back(mime);
  }
}
const zwlr_data_control_offer_v1_listener kOfferListener = {on_offer_type};

void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) noexcept {
  auto* offers = static_cast<Offers*>(data);
  offers->seen.push_back({offer, {}});
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, offers);
}
void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) noexcept {
  static_cast<Offers*>(data)->selection = offer;
}
void on_finished(void* data, zwlr_data_control_device_v1*) noexcept { static_cast<Offers*>(data)->finished = true; }
void on_primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) noexcept {}
const zwlr_data_control_device_v1_listener kDeviceListener = {on_data_offer, on_selection, on_finished, on_primary};

// One answer to a paste request, written as fast as its reader takes it.
struct Outgoing {
  UniqueFd fd;  // non-blocking
  std::shared_ptr<const std::string> bytes;
  size_t sent = 0;
  Clock::time_point stalls;  // a deadline pushed on by every byte taken
  Clock::time_point ends;
  Clock::time_point deadline() const { return std::min(stalls, ends); }
};

// A source we set, kept by its connection until the compositor cancels it or the connection
// closes. Its answers in flight keep what they send.
struct Source {
  zwlr_data_control_source_v1* proxy;
  std::shared_ptr<const Content> content;
  std::vector<Outgoing>* outgoing;
  std::vector<std::unique_ptr<Source>>* live;
};

// One connection with its device; none when the compositor offers no data-control.
struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  Globals globals;
  zwlr_data_control_device_v1* device = nullptr;
  Offers offers;
  std::vector<Outgoing> outgoing;               // the writer's connection only
  std::vector<std::unique_ptr<Source>> sources;  // the writer's connection only

  static std::unique_ptr<Connection> open() {
    auto c = std::make_unique<Connection>();
    c->display = wl_display_connect(nullptr);
    if (c->display == nullptr) return nullptr;
    c->registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(c->registry, &kRegistryListener, &c->globals);
    if (!wayland::roundtrip_by(c->display, nullptr, Clock::now() + kOpenDeadline) || !c->globals.seat ||
        !c->globals.manager) {
      return nullptr;
    }
    c->device = zwlr_data_control_manager_v1_get_data_device(c->globals.manager, c->globals.seat);
    zwlr_data_control_device_v1_add_listener(c->device, &kDeviceListener, &c->offers);
    if (!wayland::roundtrip_by(c->display, nullptr, Clock::now() + kOpenDeadline)) return nullptr;
    return c;
  }
  ~Connection() {
    if (display == nullptr) return;
    offers.drop();
    for (const auto& source : sources) zwlr_data_control_source_v1_destroy(source->proxy);
    sources.clear();
    outgoing.clear();
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (globals.manager) zwlr_data_control_manager_v1_destroy(globals.manager);
    if (globals.seat) wl_seat_destroy(globals.seat);
    if (registry) wl_registry_destroy(registry);
    wl_display_disconnect(display);
  }
};

std::vector<std::string> types_for(const Content& c) {
  std::vector<std::string> types;
  if (c.text) {
    types.assign(std::begin(kServedTextTypes), std::end(kServedTextTypes));
    if (c.secret) types.emplace_back(kSecretTarget);
  }
  if (c.uri_list) types.insert(types.end(), {"text/uri-list", "x-special/gnome-copied-files"});
  if (c.png) types.emplace_back("image/png");
  return types;
}

bool is_text_type(std::string_view mime) {
  return std::ranges::find(kServedTextTypes, mime) != std::end(kServedTextTypes);
}

// What a MIME type of the content is served as; a part of the content shares its ownership.
std::shared_ptr<const std::string> bytes_for(const std::shared_ptr<const Content>& c, std::string_view mime) {
  auto part = [&](const std::optional<std::string>& field) {
    return field ? std::shared_ptr<const std::string>(c, &*field) : nullptr;
  };
  if (mime == kSecretTarget) return c->secret ? std::make_shared<const std::string>("secret") : nullptr;
  if (mime == "text/uri-list") return part(c->uri_list);
  if (mime == "x-special/gnome-copied-files") {
    return c->uri_list ? std::make_shared<const std::string>(gnome_copied_files(*c->uri_list)) : nullptr;
  }
  if (mime == "image/png") return part(c->png);
  return is_text_type(mime) ? part(c->text) : nullptr;
}

// Writes what the pipe takes now; true once the answer is over: all sent, or the reader gone.
bool write_some(Outgoing& out) {
  while (out.sent < out.bytes->size()) {
    ssize_t n = ::write(out.fd.get(), out.bytes->data() + out.sent, out.bytes->size() - out.sent);
    if (n > 0) {
      out.sent += static_cast<size_t>(n);
      out.stalls = Clock::now() + kWriteStall;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return !(n < 0 && errno == EAGAIN);  // EPIPE and the like: the reader went away
    }
  }
  return true;
}

// Whether the reader at the other end of this pipe is another program: our copy watch and our
// own reads keep their end open in this process while they wait for the bytes.
bool read_by_another_program(int fd) {
  struct stat ours {};
  if (::fstat(fd, &ours) != 0 || !S_ISFIFO(ours.st_mode)) return true;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return true;
  bool other = true;
  while (const dirent* entry = ::readdir(dir)) {
    int n = -1;
    std::string_view name(entry->d_name);
    if (std::from_chars(name.data(), name.data() + name.size(), n).ec != std::errc() || n == fd || n == ::dirfd(dir))
      continue;
    struct stat seen {};
    if (::fstat(n, &seen) == 0 && seen.st_dev == ours.st_dev && seen.st_ino == ours.st_ino) {
      other = false;
      break;
    }
  }
  ::closedir(dir);
  return other;
}

void on_send(void* data, zwlr_data_control_source_v1*, const char* mime, int32_t fd) noexcept {
  UniqueFd out(fd);
  try {
    const Source& source = *static_cast<Source*>(data);
    auto bytes = bytes_for(source.content, mime);
    if (!bytes) return;
    if (is_text_type(mime) && read_by_another_program(out.get()) && source.content->log) {
      source.content->log->read(source.content->write);
    }
    const int flags = ::fcntl(out.get(), F_GETFL);
    if (flags < 0 || ::fcntl(out.get(), F_SETFL, flags | O_NONBLOCK) < 0) return;
    const auto now = Clock::now();
    Outgoing answer{std::move(out), std::move(bytes), 0, now + kWriteStall, now + kWriteLimit};
    if (!write_some(answer)) source.outgoing->push_back(std::move(answer));
  } catch (const std::exception& e) {
    log_line(kTag, std::string("a paste request was dropped: ") + e.what());
  }
}
void on_cancelled(void* data, zwlr_data_control_source_v1* proxy) noexcept {
  zwlr_data_control_source_v1_destroy(proxy);
  auto* source = static_cast<Source*>(data);
  std::erase_if(*source->live, [&](const std::unique_ptr<Source>& s) { return s.get() == source; });
}
const zwlr_data_control_source_v1_listener kSourceListener = {on_send, on_cancelled};

// Milliseconds until the first answer's deadline; -1 without any.
int poll_timeout(const std::vector<Outgoing>& outgoing) {
  if (outgoing.empty()) return -1;
  const auto first = std::ranges::min_element(outgoing, {}, &Outgoing::deadline)->deadline();
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
  return static_cast<int>(std::max<int64_t>(0, left));
}

// Writes to the answers whose pipes are ready (`ready` lines up with `outgoing`), then forgets
// those that are over or past their deadline.
void serve(std::vector<Outgoing>& outgoing, std::span<const pollfd> ready) {
  std::vector<bool> over(outgoing.size());
  for (size_t i = 0; i < outgoing.size(); ++i) over[i] = ready[i].revents != 0 && write_some(outgoing[i]);
  const auto now = Clock::now();
  size_t i = 0;
  std::erase_if(outgoing, [&](const Outgoing& out) {
    if (over[i++]) return true;
    if (now < out.deadline()) return false;
    log_line(kTag, "a paste was cut off: its reader stopped taking it");
    return true;
  });
}

// Dispatches what came until a read may begin; false when the connection broke.
bool prepare_read(wl_display* display) {
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  return true;
}

// The writer of one App. The App owns it through its state; its thread shares it, never the App.
class Writer {
 public:
  // Whether WAYLAND_DISPLAY names a compositor with data-control; none otherwise.
  static std::shared_ptr<Writer> open() {
    if (!std::getenv("WAYLAND_DISPLAY")) return nullptr;
    auto connection = Connection::open();
    if (!connection) return nullptr;
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return nullptr;
    auto writer = std::make_shared<Writer>();
    writer->wake_ = std::move(wake);
    writer->connection_ = std::move(connection);
    return writer;
  }

  // Starts the writer's loop on a thread of `app`, which asks it to stop as the App ends.
  static void start(const app::App& app, std::shared_ptr<Writer> self) {
    app.run_thread("clipboard-write", [self = std::move(self)](std::stop_token stop) {
      std::stop_callback wake(stop, [&self] {
        {
          std::lock_guard lock(self->mutex_);
          self->stopping_ = true;
        }
        self->wake();
      });
      self->loop(stop);
    });
  }

  // Runs the job on the writer thread and waits for its answer.
  Result<void> call(std::function<bool(Connection&)> job) {
    auto done = std::make_shared<std::promise<bool>>();
    auto answer = done->get_future();
    {
      std::lock_guard lock(mutex_);
      if (broken_ || stopping_) return fail(kNoWayland);
      jobs_.push_back({std::move(job), std::move(done)});
    }
    wake();
    if (answer.wait_for(kJobDeadline) != std::future_status::ready || !answer.get()) return fail(kNoWayland);
    return {};
  }

 private:
  struct Job {
    std::function<bool(Connection&)> run;
    std::shared_ptr<std::promise<bool>> done;
  };

  void wake() {
    uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  void loop(const std::stop_token& stop) {
    // A reader that hangs up early is an EPIPE here, never a signal that ends the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    Connection& c = *connection_;
    std::vector<pollfd> fds;
    while (!c.offers.finished && !stop.stop_requested()) {
      if (!prepare_read(c.display)) break;
      wl_display_flush(c.display);
      fds.assign({{wl_display_get_fd(c.display), POLLIN, 0}, {wake_.get(), POLLIN, 0}});
      for (const auto& out : c.outgoing) fds.push_back({out.fd.get(), POLLOUT, 0});
      // Without answers in flight only a job, a request or the stop ends the wait.
      if (::poll(fds.data(), fds.size(), poll_timeout(c.outgoing)) < 0) {
        if (errno != EINTR) {
          wl_display_cancel_read(c.display);
          break;
        }
        for (auto& fd : fds) fd.revents = 0;
      }
      if (fds[0].revents & POLLIN) {
        if (wl_display_read_events(c.display) < 0) break;
      } else {
        wl_display_cancel_read(c.display);
      }
      if (stop.stop_requested()) break;
      serve(c.outgoing, std::span(fds).subspan(2));  // before new requests change the list
      if (wl_display_dispatch_pending(c.display) < 0) break;
      c.offers.drop();  // other programs' offers: the watch reads them, not the writer
      uint64_t count = 0;
      (void)!::read(wake_.get(), &count, sizeof count);
      run_jobs(c);
      if (wl_display_flush(c.display) < 0 && errno != EAGAIN) break;
    }
    if (!stop.stop_requested()) log_line(kTag, "the Wayland clipboard connection ended");
    std::deque<Job> left;
    {
      std::lock_guard lock(mutex_);
      broken_ = true;
      left.swap(jobs_);
    }
    for (auto& job : left) job.done->set_value(false);
    connection_.reset();  // our sources go, answers in flight are cut off, the connection closes
  }

  void run_jobs(Connection& c) {
    std::deque<Job> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job.done->set_value(job.run(c));
  }

  std::unique_ptr<Connection> connection_;  // the writer thread's alone once it runs
  std::mutex mutex_;
  std::deque<Job> jobs_;   // guarded by mutex_
  bool broken_ = false;    // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  UniqueFd wake_;
};

// An App's writer, once asked for: none when the desktop offers no data-control.
struct WriterSlot {
  std::mutex mutex;
  bool asked = false;                // guarded by mutex
  std::shared_ptr<Writer> writer;  // guarded by mutex
};

std::shared_ptr<Writer> writer_of(const app::App& app) {
  auto slot = app.state<WriterSlot>();
  if (!slot) return nullptr;
  std::lock_guard lock(slot->mutex);
  return slot->writer;
}

// Reads one MIME type of an offer into memory, with a deadline.
std::optional<std::string> receive(Connection& c, zwlr_data_control_offer_v1* offer, const std::string& mime) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd in(ends[0]);
  zwlr_data_control_offer_v1_receive(offer, mime.c_str(), ends[1]);
  ::close(ends[1]);  // our copy of the write end, or we never see the end
  if (wl_display_flush(c.display) < 0) return std::nullopt;
  std::string out;
  char buffer[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadDeadlineMs);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{in.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

bool available(const app::App& app) {
  auto slot = app.state_or_make<WriterSlot>();
  {
    std::lock_guard lock(slot->mutex);
    if (slot->asked) return slot->writer != nullptr;
  }
  // The connection opens without the lock; of two callers at once the first to come back wins.
  auto writer = Writer::open();
  {
    std::lock_guard lock(slot->mutex);
    if (slot->asked) return slot->writer != nullptr;
    slot->asked = true;
    slot->writer = writer;
  }
  if (writer) Writer::start(app, writer);
  return writer != nullptr;
}

Result<void> set(const app::App& app, std::shared_ptr<const Content> content) {
  auto writer = writer_of(app);
  if (writer == nullptr) return fail(kNoWayland);
  return writer->call([content = std::move(content)](Connection& c) {
    auto* proxy = zwlr_data_control_manager_v1_create_data_source(c.globals.manager);
    for (const auto& type : types_for(*content)) zwlr_data_control_source_v1_offer(proxy, type.c_str());
    auto& source = c.sources.emplace_back(new Source{proxy, content, &c.outgoing, &c.sources});
    zwlr_data_control_source_v1_add_listener(proxy, &kSourceListener, source.get());
    zwlr_data_control_device_v1_set_selection(c.device, proxy);
    return true;
  });
}

Result<void> clear(const app::App& app) {
  auto writer = writer_of(app);
  if (writer == nullptr) return fail(kNoWayland);
  return writer->call([](Connection& c) {
    zwlr_data_control_device_v1_set_selection(c.device, nullptr);
    return true;
  });
}

Result<Held> read(Reach reach) {
  auto c = Connection::open();
  if (!c) return fail(kNoWayland);
  Held held;
  const auto* types = c->offers.types_of(c->offers.selection);
  if (types == nullptr) return held;
  held.secret = std::ranges::find(*types, std::string(kSecretTarget)) != types->end();
  if (const auto type = capture::choose_text_type(*types)) {
    auto bytes = receive(*c, c->offers.selection, *type);
    if (!bytes) return fail("The clipboard owner did not answer");
    held.text = capture::decode_text(*type, *bytes).value_or(std::string());
  }
  if (reach == Reach::text) return held;
  auto take = [&](const char* type, std::optional<std::string>& into) -> bool {
    if (std::ranges::find(*types, std::string(type)) == types->end()) return true;
    auto bytes = receive(*c, c->offers.selection, type);
    if (!bytes) return false;
    if (!bytes->empty()) into = std::move(*bytes);
    return true;
  };
  if (!take("text/uri-list", held.uri_list) || !take("image/png", held.png)) {
    return fail("The clipboard owner did not answer");
  }
  return held;
}

}  // namespace qm::clipboard::wl
