/*
 * Builds the application's window and security settings and runs the application with its
 * handlers. app_config describes one picker window, drawer::kLabel showing index.html, which
 * starts hidden, frameless, transparent, always on top and off the taskbar. run_shell registers
 * the qmitem scheme, set-up, window events and command dispatch, then runs the builder with that
 * configuration.
 */
#include "core/shell.h"

#include <cstdio>
#include <cstdlib>

#include "core/commands.h"
#include "windows/drawer.h"
#include "clipboard/qmitem.h"
#include "core/setup.h"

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
  // Pages may load images from the qmitem scheme registered in run_shell and from data: URLs, and
  // may connect only to themselves and to ipc:.
  config.content_security_policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: qmitem: qmitem://localhost; "
      "connect-src 'self' ipc: ipc://localhost";
  config.windows = {picker};
  return config;
}

int run_shell(std::optional<std::vector<std::string>> words) {
  app::Builder builder;
  builder.scheme("qmitem", qmitem::handle_request)
      .setup([words = std::move(words)](app::App app) { return setup::app_setup(app, words); })
      .on_window_event(drawer::on_window_event)
      .invoke_handler(commands::dispatch);
  auto ran = builder.run(app_config());
  if (!ran) {
    std::fprintf(stderr, "error while running Quillmoor: %s\n", ran.error().text.c_str());
    return 1;
  }
  // Workers and watches run until the process ends; leave without running destructors under them.
  std::fflush(nullptr);
  // _Exit skips static destructors and atexit handlers, so stdio is flushed by hand first; the
  // exit status is the value that run returned.
  std::_Exit(*ran);
}

}  // namespace qm::shell
