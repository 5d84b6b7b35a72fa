#include "shell/setup.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/actions.h"
#include "channel/cli.h"
#include "clipboard/capture.h"
#include "desktop/appearance.h"
#include "desktop/autostart.h"
#include "desktop/desktop.h"
#include "desktop/gnome_extension.h"
#include "windows/drawer.h"
#include "link/host.h"
#include "tools/picture_text.h"
#include "shell/shell.h"
#include "shell/tray.h"
#include "shell/host_events.h"
#include "keys/hotkeys.h"
#include "link/hooks.h"
#include "link/l10n.h"
#include "windows/hud.h"
#include "clipboard/wayland.h"

namespace qm::setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEntryName = "quillmoor-links.desktop";

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void run_xdg_mime() {
  const char* argv[] = {"xdg-mime", "default", kEntryName, "x-scheme-handler/quillmoor", nullptr};
  // The outcome does not matter; only that it has ended before set-up goes on.
  g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_CLOEXEC_PIPES), nullptr, nullptr, nullptr, nullptr,
               nullptr, nullptr);
}

}  // namespace

Result<void> make_data_folder(const std::string& path) {
  fs::path folder = fs::path(path).lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return fail("cannot create the data folder " + path + ": " + ec.message());
  // The folder holds the user's whole history: nobody else may even list it.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create the data folder " + path + ": " + std::strerror(errno));
  }
  // Opened without following a link, so the mode is changed on the very folder that was checked.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int saved = errno;
    // A link to a folder is the user's own arrangement: used as it is, never changed.
    if (fs::is_directory(folder, ec)) return {};
    return fail("cannot create the data folder " + path + ": " + std::strerror(saved));
  }
  struct stat info{};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & 07777) != 0700) {
    (void)::fchmod(fd, 0700);
  }
  ::close(fd);
  return {};
}

std::string link_entry_text(const std::string& program_path) {
  // The path goes through the Exec quoting: a quote, '%' or line feed in it would otherwise start
  // something else, or add keys to the entry.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillmoor links\n"
         "Exec=" + autostart::exec_value(program_path) + " %u\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/quillmoor;\n"
         "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
}

LinkEntry install_link_handler(const std::optional<std::string>& executable,
                               const std::function<void()>& register_default) {
  std::optional<std::string> program = env("APPIMAGE");
  if (!program) program = executable;
  if (!program) return LinkEntry::skipped;
  // Without HOME nothing is written, even with XDG_DATA_HOME set.
  if (!env("HOME")) return LinkEntry::skipped;
  auto data_home = user_data_home();
  if (!data_home) return LinkEntry::skipped;
  fs::path folder = fs::path(*data_home) / "applications";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return LinkEntry::skipped;
  const fs::path file = folder / kEntryName;
  const std::string text = link_entry_text(*program);
  if (read_file(file) == text) return LinkEntry::unchanged;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return LinkEntry::skipped;
  }
  register_default();
  return LinkEntry::written;
}

void install_hooks(const app::App& app) {
  auto hooks = std::make_shared<hooks::Hooks>();
  hooks->host_push = host::react_to_push;
  hooks->host_gave_up = [](const app::App& app, const std::string& reason) {
    // The reason may hold the database's full path: the message shows it short enough to read.
    hud::show_hud_message(app, l10n::tr_args(app, "Quillmoor cannot save clips: %@",
                                             {hud::readable_paths(reason, env("HOME").value_or(""))}));
    tray::show_notice(app, std::string(en("Quillmoor cannot save clips: %@")), {reason});
  };
  hooks->notice = tray::show_notice;
  hooks->menus_changed = tray::build_stack_and_slots_menus;
  hooks->language_changed = tray::relabel_tray;
  hooks->hotkeys_changed = [](const app::App& app) { tray::apply_hotkey_labels(app, hotkeys::published_hotkeys(app)); };
  // A page recording keys pauses the shortcuts; hidden or reloaded, it may never get to resume them.
  hooks->drawer_page_gone = [](const app::App& app) {
    if (hotkeys::hotkeys_paused(app)) hotkeys::pause_hotkeys(app, false);
  };
  app.manage(std::move(hooks));
}

Result<void> app_setup(app::App app, const std::optional<std::vector<std::string>>& words) {
  // 1. The data folder.
  auto data_dir = app.data_dir();
  if (!data_dir) return fail("no data folder: neither XDG_DATA_HOME nor HOME is set");
  if (auto made = make_data_folder(*data_dir); !made) return made;
  install_hooks(app);
  // 2 to 4. The host, its reader and AppState.
  if (auto started = host::start_host(app, *data_dir, shell::kVersion); !started) return started;
  // 5. Text in pictures.
  picture_text::start_picture_text_worker(app);
  // 6. The link handler.
  install_link_handler(host::executable_path(), run_xdg_mime);
  // 7, 8. The local command channel, then the kept start-up words.
  cli::open_command_channel(app);
  // The name the GNOME extension's Paste answers to.
  gnome_extension::own_bus_name();
  if (words) cli::start_launch_command(app, *words);
  // 9. Shortcuts and start-up settings.
  actions::start_startup_settings(app);
  // 10 to 14. The tray.
  tray::build_tray(app);
  // The desktop's dark or light wish, which WebKitGTK takes from GTK's setting alone.
  appearance::follow_color_scheme();
  // 15. The drawer window.
  if (app.has_window(drawer::kLabel)) {
    app.set_min_size(drawer::kLabel, 595, 320);
    drawer::pin_drawer_layer_shell(app);
    drawer::watch_turning_away(app);
  }
  // 16, 17. Clipboard watches.
  if (desktop::is_wayland_without_gnome()) wayland::start_wayland_watch(app);
  capture::start_x11_watch(app);
  return {};
}

}  // namespace qm::setup
