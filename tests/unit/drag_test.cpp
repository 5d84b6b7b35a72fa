// What a drag out of the drawer may carry, against the real host: only a picture clip's own picture
// or a file the file clip holds, and only while it exists.
#include "tools/drag.h"

#include <fstream>

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "clipboard/capture.h"
#include "clipboard/pictures.h"
#include "desktop_support.h"
#include "hosted_app.h"

namespace qm::drag {
namespace {

namespace fs = std::filesystem;

TEST(DragFile, OnlyTheClipsOwnExistingFileIsDragged) {
  test::HostedApp hosted;
  ASSERT_TRUE(hosted.started());
  test::TempDir dir;
  const std::string held = dir.path + "/held.txt";
  const std::string gone = dir.path + "/gone.txt";
  const std::string other = dir.path + "/other.txt";
  for (const auto& path : {held, gone, other}) std::ofstream(path) << "x";
  capture::record_copy(hosted.app(), capture::Files{{held, gone}}, std::nullopt);
  fs::remove(gone);
  auto page = hosted.call("page", {{"query", ""}, {"limit", 10}});
  ASSERT_EQ(page.size(), 1u) << page.dump();
  const std::string id = page[0].value("id", "");
  const std::string items = *pictures::items_dir(hosted.app());
  fs::create_directories(items);
  const std::string long_id(65, 'a');
  for (const auto& name : {std::string("pic-1"), long_id}) std::ofstream(items + "/" + name + ".png") << "PNG";

  struct Row {
    const char* name;
    std::string id, kind, path;
    std::optional<std::string> file;  // none: "No drag targets"
  } rows[] = {
      {"a held file", id, "file", held, held},
      {"a file the clip does not hold", id, "file", other, std::nullopt},
      {"a held file that was deleted", id, "file", gone, std::nullopt},
      {"a relative path", id, "file", "held.txt", std::nullopt},
      {"no path", id, "file", "", std::nullopt},
      {"a picture clip's picture", "pic-1", "image", "", items + "/pic-1.png"},
      {"an id of 65 characters", long_id, "image", "", std::nullopt},
      {"an id that climbs out", "../pic-1", "image", "", std::nullopt},
      {"a picture not there", "pic-2", "image", "", std::nullopt},
      {"another kind", "pic-1", "text", held, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto file = drag_file(hosted.app(), row.id, row.kind, row.path);
    EXPECT_EQ(file ? std::optional(*file) : std::nullopt, row.file);
    if (!file) {
      EXPECT_EQ(file.error().text, "No drag targets");
    }
  }
}


// A GTK window that takes URI drops and writes each drop's URIs, one per line.
constexpr const char* kDropTarget = R"(
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk
log = sys.argv[1]
window = Gtk.Window(title="drop target")
window.set_default_size(300, 300)
window.move(600, 100)
window.drag_dest_set(Gtk.DestDefaults.ALL, [], Gdk.DragAction.COPY)
window.drag_dest_add_uri_targets()
def received(widget, context, x, y, data, info, time):
    with open(log, "a") as out:
        out.write("".join(uri + "\n" for uri in data.get_uris()) + "--\n")
window.connect("drag-data-received", received)
window.connect("map-event", lambda *a: open(log + ".ready", "w").close())
window.show_all()
Gtk.main()
)";

TEST(DragOnDisplay, APictureCardDropsOneFileUriIntoAnotherApplication) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir dir;
  test::EnvGuard env;
  env.set("XDG_DATA_HOME", dir.path.c_str());
  const std::string log = dir.path + "/drops";
  const char* argv[] = {"/usr/bin/python3", "-c", kDropTarget, log.c_str(), nullptr};
  GPid target = 0;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                            &target, nullptr));
  std::string drops;
  test::run_with_app_loop([&](app::App app) {
    const std::string items = *pictures::items_dir(app);
    fs::create_directories(items);
    std::ofstream(items + "/pic-1.png", std::ios::binary)
        << *pictures::encode_png(40, 30, std::vector<uint8_t>(40 * 30 * 4, 120));
    app.run_on_main_wait([&] {
      GtkWindow* window = app.gtk_window("picker");
      gtk_window_move(window, 50, 100);
      gtk_window_resize(window, 300, 300);
      app.show_window("picker");
    });
    ASSERT_TRUE(test::wait_until(std::chrono::seconds(20), [&] { return fs::exists(log + ".ready"); }));
    // The grab needs the picker on screen under the pointer, which a loaded window manager may place late.
    ASSERT_TRUE(test::wait_until(std::chrono::seconds(20), [&] {
      bool under = false;
      app.run_on_main_wait([&] {
        GtkWidget* widget = GTK_WIDGET(app.gtk_window("picker"));
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk || !gdk_window_is_viewable(gdk)) return;
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        under = x <= 200 && 200 < x + gdk_window_get_width(gdk) && y <= 250 && 250 < y + gdk_window_get_height(gdk);
      });
      return under;
    })) << "the picker never came under the pointer";
    ASSERT_EQ(test::run_program({"xdotool", "mousemove", "--sync", "200", "250", "mousedown", "1"}).status, 0);
    // The window manager takes each press first (click to focus) and hands it on when it gets to it; until
    // then the grab a drag needs is refused. The page only asks once the press has reached it.
    Result<Json> started = fail("not asked");
    test::wait_until(std::chrono::seconds(20), [&] {
      started = drag_out_command(app, "picker", {{"id", "pic-1"}, {"kind", "image"}});
      return started.has_value();
    });
    EXPECT_TRUE(started) << (started ? "" : started.error().text);
    for (int x : {300, 500, 700, 740}) test::run_program({"xdotool", "mousemove", std::to_string(x), "250"});
    test::run_program({"xdotool", "mouseup", "1"});
    test::wait_until(std::chrono::seconds(20), [&] {
      std::ifstream in(log);
      drops.assign(std::istreambuf_iterator<char>(in), {});
      return !drops.empty();
    });
  });
  ::kill(target, SIGTERM);
  ::waitpid(target, nullptr, 0);
  EXPECT_EQ(drops, "file://" + dir.path + "/com.quillmoorapp.desktop/items/pic-1.png\n--\n");
}

}  // namespace
}  // namespace qm::drag
