// The screenshot folder watch. One inotify descriptor watches each chosen folder (not its subfolders);
// the worker sleeps on it and reads it when it holds events, and looks again four times a second only
// while a file is settling, so a still folder costs no wake-ups.
// A settled file is opened there and handed to the job runner, which reads, checks, syncs and stores it
// on its own connection, so requests never wait behind a 64 MB picture.
// - Only writes seen after the watch started count: a file closed after writing (IN_CLOSE_WRITE) or moved
//   in (IN_MOVED_TO). What the folder held before is never imported.
// - A file is taken once its size and modification time have stayed the same for 1.5 seconds, so a tool
//   that writes in several steps is not caught halfway. Each file is taken once.
// - Files are opened relative to the folder's own descriptor without following links, so a link planted
//   in the folder cannot make us read or list a file elsewhere.
// - A PNG of at most 64 MB and kMaxPicturePixels becomes a picture clip through the same store path as
//   `copiedPicture`. Any other picture (JPEG, WebP, a larger PNG) and every recording becomes a file clip
//   of its path: the host has no decoder to turn them into PNG or shrink them. No source app is recorded.
// - A missing folder is looked for again every 10 seconds, so one created later is watched from then on.
// - Paused capture keeps screenshots out as well.
#include "screenshots.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include "base/fd.h"
#include "capture.h"
#include "clips.h"
#include "drawer_state.h"
#include "jobs.h"
#include "pictures.h"
#include "settings.h"
#include "state.h"

namespace qm::host_side::screenshots {

namespace {

constexpr std::string_view kTag = "[screenshots] ";
constexpr auto kPoll = std::chrono::milliseconds(250);
constexpr auto kSettle = std::chrono::milliseconds(1500);
constexpr auto kMissingRetry = std::chrono::seconds(10);
constexpr std::size_t kMaxPending = 1000;
constexpr std::size_t kMaxTaken = 1000;
constexpr std::int64_t kMaxSide = 100000;
constexpr const char* kTimerKey = "screenshots";

using Clock = TimerClock;  // the timers' clock, which a test can hold

using Fd = UniqueFd;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool digits_at(std::string_view text, std::size_t at, std::size_t count) {
  if (text.size() < at + count) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                     text.begin() + static_cast<std::ptrdiff_t>(at + count),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// "2024-05-01_13-45" (flameshot) or "2024-05-01 13-45-10" (OBS) at the start.
bool starts_with_date_time(std::string_view stem) {
  return digits_at(stem, 0, 4) && stem[4] == '-' && digits_at(stem, 5, 2) && stem[7] == '-' &&
         digits_at(stem, 8, 2) && (stem[10] == '_' || stem[10] == ' ') && digits_at(stem, 11, 2) &&
         stem[13] == '-' && digits_at(stem, 14, 2);
}

bool is_capture_folder(std::string_view folder_name) {
  const std::string lower = ascii_lower(folder_name);
  return lower == "screenshots" || lower == "screencasts";
}

std::string_view last_part(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path.substr(path.rfind('/') + 1);
}

bool named_by_a_tool(std::string_view stem) {
  const std::string lower = ascii_lower(stem);
  // GNOME "Screenshot from …"/"Screencast from …", Spectacle and Xfce "Screenshot_…", Deepin and others.
  if (lower.find("screenshot") != std::string::npos || lower.find("screencast") != std::string::npos) return true;
  if (lower.starts_with("ksnip_")) return true;
  // grim: "20240501_13h45m10s_grim"; scrot: "2024-05-01-134510_1920x1080_scrot".
  if (digits_at(lower, 0, 4) && (lower.ends_with("_grim") || lower.ends_with("_scrot"))) return true;
  return lower.size() >= 16 && starts_with_date_time(lower);
}

Kind kind_in(bool capture_folder, std::string_view name) {
  const auto dot = name.rfind('.');
  if (name.empty() || name.front() == '.' || dot == std::string_view::npos) return Kind::none;
  const std::string extension = ascii_lower(name.substr(dot + 1));
  const std::string_view stem = name.substr(0, dot);
  Kind kind = Kind::none;
  for (const char* picture : {"png", "jpg", "jpeg", "webp"})
    if (extension == picture) kind = Kind::picture;
  for (const char* recording : {"webm", "mp4", "mkv", "mov", "gif"})
    if (extension == recording) kind = Kind::recording;
  if (kind == Kind::none) return kind;
  return capture_folder || named_by_a_tool(stem) ? kind : Kind::none;
}

struct Folder {
  std::string path;  // real path
  int wd = -1;
  Fd dir;
  bool is_capture_folder = false;  // named Screenshots or Screencasts, as typed or for real
};

struct Pending {
  std::string folder;  // real path of its folder
  std::string name;
  Kind kind = Kind::none;
  off_t size = -1;
  timespec mtime{};
  Clock::time_point changed;
};

// The PNG's declared size, when it is one the drawer can show; read_png has refused those past the
// pixel bound.
std::optional<std::pair<std::int64_t, std::int64_t>> picture_size(const std::string& bytes) {
  const auto size = png_size(bytes);
  if (!size || size->width < 1 || size->height < 1 || size->width > kMaxSide || size->height > kMaxSide)
    return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>{size->width, size->height};
}

// A job: `fd` is the opened picture, or not open for a recording.
void import(JobContext& job, const std::string& path, const Fd& fd) {
  auto paused = capture::paused(job.store);
  if (!paused || *paused) return;
  if (fd.get() >= 0) {
    auto bytes = pictures::read_png(fd.get(), "The screenshot is not a regular file.");
    if (bytes) {
      if (auto size = picture_size(*bytes)) {
        auto kept = pictures::keep(job, *bytes, size->first, size->second, "", "");
        if (!kept) log_line(kTag, "a screenshot could not be stored: " + kept.error().text);
        return;
      }
    }
  }
  clips::NewClip clip{.kind = ClipKind::file,
                      .text = path,
                      .source = "",
                      .origin = "",
                      .files = Json::array({path}),
                      .width = 0,
                      .height = 0,
                      .bytes = 0,
                      .id = {},
                      .hash = std::nullopt,
                      .copied_ms = std::nullopt};
  auto stored = job.store.transaction([&]() -> Result<void> {
    auto saved = clips::store(job.store, clip);
    if (!saved) return std::unexpected(saved.error());
    return {};
  });
  if (!stored) {
    log_line(kTag, "a screenshot file could not be stored: " + stored.error().text);
    return;
  }
  job.writer.push("clipsChanged");
}

}  // namespace

class Watch {
 public:
  Watch(std::vector<std::string> wanted, Watch* before) : wanted_(std::move(wanted)) {
    inotify_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify_.get() < 0) log_line(kTag, std::string("cannot watch folders: ") + std::strerror(errno));
    attach_missing();
    if (!before) return;
    taken_ = std::move(before->taken_);
    // Files still settling in a folder that stays watched keep waiting.
    for (auto& pending : before->pending_)
      if (find_folder(pending.folder)) pending_.push_back(std::move(pending));
  }

  void tick(Context& context) {
    attach_missing();
    read_events();
    settle(context);
  }

  int fd() const { return inotify_.get(); }
  bool settling() const { return !pending_.empty(); }
  bool missing() const { return missing_; }

 private:
  Folder* find_folder(std::string_view path) {
    auto found = std::ranges::find(folders_, path, &Folder::path);
    return found == folders_.end() ? nullptr : &*found;
  }

  void attach_missing() {
    if (inotify_.get() < 0) return;
    missing_ = false;
    for (const auto& typed : wanted_) {
      const std::string expanded = drawer_state::expand_home(typed);
      // A relative folder would depend on where the host was started.
      if (!expanded.starts_with('/')) continue;
      char resolved[PATH_MAX];
      if (::realpath(expanded.c_str(), resolved) == nullptr) {
        missing_ = true;
        continue;
      }
      if (find_folder(resolved)) continue;
      Fd dir(::open(resolved, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (dir.get() < 0) {
        missing_ = true;
        continue;
      }
      const int wd = ::inotify_add_watch(inotify_.get(), resolved,
                                         IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK);
      if (wd < 0) {
        log_line(kTag, std::string("cannot watch a screenshot folder: ") + std::strerror(errno));
        continue;
      }
      // The same folder under two spellings shares one watch.
      if (std::ranges::find(folders_, wd, &Folder::wd) != folders_.end()) continue;
      const std::string path = resolved;
      folders_.push_back(Folder{path, wd, std::move(dir),
                                is_capture_folder(last_part(path)) || is_capture_folder(last_part(expanded))});
    }
  }

  void read_events() {
    if (inotify_.get() < 0) return;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) log_line(kTag, "too many folder events at once; some files were missed");
        if (event->mask & IN_IGNORED) {
          // The folder went away; it is looked for again later.
          std::erase_if(folders_, [&](const Folder& folder) { return folder.wd == event->wd; });
          missing_ = true;
          continue;
        }
        if (!(event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) || event->len == 0) continue;
        auto folder = std::ranges::find(folders_, event->wd, &Folder::wd);
        if (folder != folders_.end()) noticed(*folder, event->name);
      }
    }
  }

  void noticed(const Folder& folder, std::string_view name) {
    const Kind kind = kind_in(folder.is_capture_folder, name);
    const std::string path = folder.path + "/" + std::string(name);
    // A path that is not UTF-8 cannot be sent to the pages.
    if (kind == Kind::none || !is_valid_utf8(path)) return;
    if (std::ranges::find(taken_, path) != taken_.end()) return;
    auto pending =
        std::ranges::find_if(pending_, [&](const Pending& p) { return p.folder == folder.path && p.name == name; });
    if (pending == pending_.end()) {
      if (pending_.size() >= kMaxPending) {
        log_line(kTag, "too many new files waiting; one is left out");
        return;
      }
      pending_.push_back(Pending{folder.path, std::string(name), kind, -1, {}, Clock::now()});
    } else {
      pending->changed = Clock::now();
    }
  }

  void settle(Context& context) {
    const auto now = Clock::now();
    std::vector<Pending> ready;
    std::erase_if(pending_, [&](Pending& pending) {
      Folder* folder = find_folder(pending.folder);
      struct stat facts {};
      if (folder == nullptr || ::fstatat(folder->dir.get(), pending.name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(facts.st_mode))
        return true;
      if (facts.st_size != pending.size || facts.st_mtim.tv_sec != pending.mtime.tv_sec ||
          facts.st_mtim.tv_nsec != pending.mtime.tv_nsec) {
        pending.size = facts.st_size;
        pending.mtime = facts.st_mtim;
        pending.changed = now;
        return false;
      }
      if (now - pending.changed < kSettle) return false;
      ready.push_back(std::move(pending));
      return true;
    });
    for (const auto& pending : ready) {
      if (taken_.size() >= kMaxTaken) taken_.pop_front();
      taken_.push_back(pending.folder + "/" + pending.name);
      if (Folder* folder = find_folder(pending.folder)) take(context, *folder, pending);
    }
  }

  // Only the opening happens here (it needs the folder's descriptor); reading, checking and syncing a
  // picture of up to 64 MB is a job.
  void take(Context& context, const Folder& folder, const Pending& pending) {
    auto fd = std::make_shared<Fd>();
    if (pending.kind == Kind::picture) {
      *fd = Fd(::openat(folder.dir.get(), pending.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      if (fd->get() < 0) return;  // gone, or replaced by a link
    }
    context.jobs.post([path = folder.path + "/" + pending.name, fd](JobContext& job) { import(job, path, *fd); });
  }

  std::vector<std::string> wanted_;  // as typed
  Fd inotify_;
  std::vector<Folder> folders_;
  std::vector<Pending> pending_;
  std::deque<std::string> taken_;
  bool missing_ = false;  // a chosen folder is not watched yet
};

namespace {

void tick(Context& context, const std::weak_ptr<Watch>& weak);

// Files settling are looked at again soon and a missing folder now and then; otherwise only the
// descriptor wakes the worker.
void arm(Context& context, const std::weak_ptr<Watch>& weak, const Watch& watch) {
  if (!watch.settling() && !watch.missing()) return;
  context.memory.timers.after(watch.settling() ? kPoll : std::chrono::duration_cast<std::chrono::milliseconds>(kMissingRetry),
                              kTimerKey, [weak](Context& next) { tick(next, weak); });
}

void tick(Context& context, const std::weak_ptr<Watch>& weak) {
  auto watch = weak.lock();
  // A restart or the switch turned off has replaced this watch.
  if (!watch || watch != context.memory.screenshots) return;
  watch->tick(context);
  arm(context, weak, *watch);
}

}  // namespace

Kind kind_of(std::string_view folder_name, std::string_view name) {
  return kind_in(is_capture_folder(folder_name), name);
}

void restart(Context& context) {
  Memory& memory = context.memory;
  auto enabled = settings::get(context.store, "screenshotCaptureEnabled");
  auto folders = state::get(context.store, "screenshotFolders", Json::array());
  if (!enabled || !folders) {
    log_line(kTag, "the screenshot settings could not be read; the watch stays as it was");
    return;
  }
  std::vector<std::string> wanted;
  if (folders->is_array())
    for (const auto& folder : *folders)
      if (folder.is_string()) wanted.push_back(folder.get<std::string>());
  // The old watch's descriptor closes with it.
  memory.timers.forget_readable(kTimerKey);
  if (*enabled != true || wanted.empty()) {
    memory.screenshots.reset();
    return;
  }
  memory.screenshots = std::make_shared<Watch>(std::move(wanted), memory.screenshots.get());
  std::weak_ptr<Watch> weak = memory.screenshots;
  if (memory.screenshots->fd() >= 0)
    memory.timers.when_readable(memory.screenshots->fd(), kTimerKey, [weak](Context& next) { tick(next, weak); });
  arm(context, weak, *memory.screenshots);
}

}  // namespace qm::host_side::screenshots
