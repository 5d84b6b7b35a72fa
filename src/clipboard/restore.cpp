// The two hotkey actions that work without the drawer. Host failures end an action silently;
// clipboard failures are logged and show no message.
#include "clipboard/restore.h"

#include "clipboard/clipboard.h"
#include "windows/drawer.h"
#include "link/host.h"
#include "windows/hud.h"
#include "link/l10n.h"
#include "clipboard/paste.h"
#include "app/window_geometry.h"

#include <gtk/gtk.h>

#include <variant>
#include <vector>

namespace qm::restore {

namespace {

// A loaded window manager hands the focus on well within this; with no other window it never does.
constexpr auto kFocusBackWait = std::chrono::seconds(1);

}  // namespace

void restore_previous_clip(const app::App& app) {
  auto answer = host::host_call(app, "previous", Json::object());
  if (!answer || !answer->is_string()) return;
  std::string text = answer->get<std::string>();
  std::string preview = hud::clip_preview_text(text);
  if (auto set = clipboard::set_clipboard_text(app, std::move(text)); !set) {
    return log_line("[restore] ", set.error().text);
  }
  hud::show_hud_message(app, l10n::tr_args(app, "Clipboard ← %@", {preview}));
}

uint64_t stack_left(const Json& answer) {
  auto left = answer.find("left");
  if (left == answer.end() || !left->is_number_unsigned()) {
    if (left != answer.end() && left->is_number_integer() && left->get<int64_t>() > 0) return left->get<uint64_t>();
    return 0;
  }
  return left->get<uint64_t>();
}

void paste_stack_next(const app::App& app) {
  auto answer = host::host_call(app, "stackNext", Json::object());
  if (!answer) return;
  const Json* text = answer->is_object() && answer->contains("text") ? &(*answer)["text"] : nullptr;
  if (text == nullptr || !text->is_string()) {
    hud::show_hud_message(app, l10n::tr(app, "Paste Stack is empty. Start collecting, then copy a few things."));
    return;
  }
  std::vector<uint64_t> hidden;
  app.run_on_main_wait([&app, &hidden] {
    GtkWindow* drawer = app.gtk_window(drawer::kLabel);
    if (drawer == nullptr || !app.window_visible(drawer::kLabel)) return;
    if (auto handle = app::native_handle(drawer)) {
      if (const auto* x11 = std::get_if<app::X11Handle>(&*handle)) hidden = paste::window_and_frames(x11->id);
    }
    app.hide_window(drawer::kLabel);
    gdk_display_flush(gdk_display_get_default());
  });
  std::string item = text->get<std::string>();
  std::string preview = hud::clip_preview_text(item);
  if (auto set = clipboard::set_clipboard_text(app, std::move(item)); !set) {
    return log_line("[stack] ", set.error().text);
  }
  uint64_t left = stack_left(*answer);
  hud::show_hud_message(app, left > 0 ? l10n::tr_args(app, "Pasted “%@” · %@ left", {preview, std::to_string(left)})
                                      : l10n::tr_args(app, "Pasted “%@” · stack empty", {preview}));
  // The drawer (the welcome opens it by itself) may have held the focus: the keys wait until the
  // window manager has handed it back.
  if (!hidden.empty()) paste::wait_focus_moved_from(hidden, std::chrono::steady_clock::now() + kFocusBackWait);
  // Waits until the target has read the item: the next action may put its own clip on the
  // clipboard right after.
  paste::paste_after_hotkey();
}

}  // namespace qm::restore
