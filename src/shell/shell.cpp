#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>

#include "clipboard/capture.h"
#include "link/commands.h"
#include "link/host.h"
#include "link/l10n.h"
#include "windows/drawer.h"
#include "windows/notes.h"
#include "windows/palette.h"
#include "clipboard/qmitem.h"
#include "shell/setup.h"

namespace qm::shell {

app::Config app_config() {
  app::WindowConfig picker;
  picker.label = drawer::kLabel;
  picker.page = "index.html";
  picker.title = "Quillmoor";
  picker.width = 720;
  picker.height = 480;
  picker.min_width = 480;
  picker.min_height = 320;
  picker.centered = true;
  picker.visible = false;
  picker.decorations = false;
  picker.transparent = true;
  picker.always_on_top = true;
  picker.skip_taskbar = true;
  picker.resizable = true;
  picker.focusable = true;
  picker.focused = true;

  app::Config config;
  config.identifier = kIdentifier;
  config.product = "Quillmoor";
  config.version = kVersion;
  config.content_security_policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: qmitem: qmitem://localhost; "
      "connect-src 'self' ipc: ipc://localhost";
  config.windows = {picker};
  return config;
}

// Each window's events go to the module that owns it.
bool on_window_event(app::App app, const app::WindowEvent& event) {
  if (event.label == drawer::kLabel) return drawer::on_window_event(app, event);
  if (event.label == palette::kLabel) return palette::on_window_event(app, event);
  if (event.label == notes::kLabel) return notes::on_window_event(app, event);
  return false;
}

void quit_in_order(app::App app) {
  using Clock = std::chrono::steady_clock;
  // Copies already seen reach the host before its input closes.
  if (!capture::stop_watches(app, Clock::now() + kReportsDeadline)) {
    log_line("[app] ", "copies still being reported when quitting were dropped");
  }
  // The host finishes what it was given and ends; it is not started again.
  if (auto host = app.state<host::AppState>()) host::stop_host(*host, Clock::now() + kHostDeadline);
}

int run_shell(std::optional<std::vector<std::string>> words) {
  // The app's table, which the app layer's translate reads too; it ends with the app.
  auto translations = std::make_shared<l10n::Translations>();
  app::Builder builder;
  builder.scheme("qmitem", qmitem::handle_request)
      .setup([words = std::move(words), translations](app::App app) {
        app.manage(translations);
        return setup::app_setup(app, words);
      })
      .on_window_event(on_window_event)
      .invoke_handler(commands::dispatch)
      .on_quit(quit_in_order)
      .translate([translations](std::string_view text) { return l10n::tr(*translations, text); });
  auto ran = builder.run(app_config());
  if (!ran) {
    std::fprintf(stderr, "error while running Quillmoor: %s\n", ran.error().text.c_str());
    return 1;
  }
  // Reports and the host are done with (quit_in_order); workers and watches still run, so leave
  // without running destructors under them.
  std::fflush(nullptr);
  std::_Exit(*ran);
}

}  // namespace qm::shell
