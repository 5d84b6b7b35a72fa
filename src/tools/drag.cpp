// A file drag checks the path against the clip's own lines, so a page cannot hand any file on the
// disk to another application. The check asks the host, so it runs on a worker; the GTK drag itself
// starts on the UI thread. The window is a drag source for one drag only.
#include "tools/drag.h"

#include <sys/stat.h>

#include <gtk/gtk.h>

#include "clipboard/pictures.h"
#include "tools/files.h"

namespace qm::drag {

namespace {

constexpr std::string_view kNoTargets = "No drag targets";

struct Drag {
  GtkWidget* window;
  std::string uri;
  gulong data_get = 0;
  gulong end = 0;
};

// Leaves nothing connected and the window no longer a drag source.
void finish(Drag* drag) {
  g_signal_handler_disconnect(drag->window, drag->data_get);
  g_signal_handler_disconnect(drag->window, drag->end);
  gtk_drag_source_unset(drag->window);
  delete drag;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) noexcept {
  auto* drag = static_cast<Drag*>(user);
  char* uris[] = {drag->uri.data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer user) noexcept { finish(static_cast<Drag*>(user)); }

Result<void> begin_drag(const app::App& app, const std::string& window, const std::string& file) {
  GtkWindow* gtk_window = app.gtk_window(window);
  if (!gtk_window) return fail("No window " + window);
  GError* raw_error = nullptr;
  Owned<char, g_free> uri(g_filename_to_uri(file.c_str(), nullptr, &raw_error));
  Owned<GError, g_error_free> error(raw_error);
  if (!uri) return fail(error ? error->message : "No URI for the file");
  auto* widget = GTK_WIDGET(gtk_window);
  gtk_drag_source_set(widget, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(widget);
  auto* drag = new Drag{widget, uri.get()};
  drag->data_get = g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_drag_data_get), drag);
  drag->end = g_signal_connect(widget, "drag-end", G_CALLBACK(on_drag_end), drag);
  GtkTargetList* targets = gtk_drag_source_get_target_list(widget);
  if (!targets) {
    finish(drag);
    return fail(std::string(kNoTargets));
  }
  GdkDragContext* context = gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  if (!context) {
    finish(drag);
    return fail("The drag did not start");
  }
  Owned<GdkPixbuf, g_object_unref> icon(gdk_pixbuf_new_from_file_at_scale(file.c_str(), 128, 128, TRUE, nullptr));
  if (icon) gtk_drag_set_icon_pixbuf(context, icon.get(), 0, 0);
  return {};
}

}  // namespace

Result<std::string> drag_file(const app::App& app, const std::string& id, const std::string& kind,
                              const std::string& path) {
  std::string file;
  if (kind == "file" && !path.empty() && path.front() == '/') {
    auto held = files::open_clip_file_job(app, id, path);
    if (held && *held) file = path;
  } else if (kind == "image" && pictures::is_item_id(id)) {
    if (auto items = pictures::items_dir(app)) file = *items + "/" + id + ".png";
  }
  struct stat info {};
  if (file.empty() || ::stat(file.c_str(), &info) != 0) return fail(std::string(kNoTargets));
  return file;
}

Result<Json> drag_out_command(const app::App& app, const std::string& window, const Json& args) {
  auto path = args.contains("path") ? args["path"].get<std::string>() : std::string();
  auto file = drag_file(app, args["id"].get<std::string>(), args["kind"].get<std::string>(), path);
  if (!file) return std::unexpected(file.error());
  Result<void> begun = fail("The drag did not start");
  app.run_on_main_wait([&] { begun = begin_drag(app, window, *file); });
  if (!begun) return std::unexpected(begun.error());
  return Json(nullptr);
}

}  // namespace qm::drag
