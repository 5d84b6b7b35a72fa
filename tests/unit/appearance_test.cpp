// The desktop's appearance wishes: the value rules, then the commands against a stand-in Settings
// portal on a private session bus (tests/desktop/appearance_test.sh gives each case one).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "desktop/appearance.h"
#include "desktop_support.h"
#include "link/commands.h"

namespace qm::appearance {
namespace {

using namespace std::chrono_literals;
using Variant = Owned<GVariant, g_variant_unref>;

// Parses GVariant text such as "uint32 1" or "<(1.0, 0.5, 0.0)>" into an owned value; angle
// brackets box the value in a variant, as the portal's replies do.
Variant parsed(const char* text) { return Variant(g_variant_ref_sink(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr))); }

// The accent becomes #rrggbb by scaling each channel by 255: 0.2, 0.4, 0.6 give 51, 102, 153, that
// is 33, 66, 99 in hex, and 0.5 gives 127.5, taken up to 128, that is 80. Anything but three
// doubles inside 0 to 1 yields no accent.
TEST(Appearance, AccentIsThreeChannelsWithinZeroToOne) {
  const struct {
    const char* value;
    std::optional<std::string> accent;
  } rows[] = {
      {"(1.0, 0.5, 0.0)", "#ff8000"},  // 127.5 rounds away from zero
      {"(0.0, 0.0, 0.0)", "#000000"},
      {"(0.2, 0.4, 0.6)", "#336699"},
      {"<(1.0, 0.5, 0.0)>", "#ff8000"},    // ReadOne's form, one variant
      {"<<(1.0, 0.5, 0.0)>>", "#ff8000"},  // Read's form, one more
      {"(-1.0, -1.0, -1.0)", std::nullopt},  // the portal's "no preference"
      {"(1.0001, 0.5, 0.0)", std::nullopt},
      {"(0.5, 0.5, -0.0001)", std::nullopt},
      {"(1.0, 0.5)", std::nullopt},
      {"(uint32 1, uint32 0, uint32 0)", std::nullopt},
      {"'#ff8000'", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    Variant value = parsed(row.value);
    ASSERT_TRUE(value);
    // unwrap brings both ReadOne's single box and Read's double box down to the same bare tuple
    // before accent_text sees it; inner owns the result.
    Variant inner(unwrap(value.get()));
    EXPECT_EQ(accent_text(inner.get()), row.accent);
  }
  // A null value and a NaN channel are refused as well.
  EXPECT_EQ(accent_text(nullptr), std::nullopt);
  Variant nan(g_variant_ref_sink(g_variant_new("(ddd)", NAN, 0.5, 0.5)));
  EXPECT_EQ(accent_text(nan.get()), std::nullopt);
}

// Only an integer equal to 1 counts, as uint32 or int32 and also inside two boxes; 0, 2, the
// string '1' and the double 1.0 do not.
TEST(Appearance, OnlyTheNumberOneIsAWish) {
  const struct {
    const char* value;
    bool one;
  } rows[] = {{"uint32 1", true}, {"int32 1", true}, {"uint32 0", false}, {"uint32 2", false},
              {"'1'", false},     {"1.0", false},    {"<<uint32 1>>", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    Variant value = parsed(row.value);
    Variant inner(unwrap(value.get()));
    EXPECT_EQ(is_one(inner.get()), row.one);
  }
  EXPECT_FALSE(is_one(nullptr));
}

// Without a loop or a bus the commands answer their fallback at once, or by the deadline.
TEST(Appearance, DetachedAppAnswersTheFallbacks) {
  auto app = app::App::detached({});
  // Promises let the callbacks settle from whichever thread calls them; a callback that never runs
  // shows up as a timeout at the 30 s wait instead of a hang.
  std::promise<Json> prefs, accent;
  system_prefs(app, [&](Json v) { prefs.set_value(std::move(v)); });
  system_accent(app, [&](Json v) { accent.set_value(std::move(v)); });
  auto p = prefs.get_future(), a = accent.get_future();
  ASSERT_EQ(p.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(p.get(), (Json{{"moreContrast", false}, {"reducedMotion", false}}));
  EXPECT_EQ(a.get(), nullptr);
}

// The stand-in portal, its values rewritten between asks (it reads them at every call).
class Portal {
 public:
  // The values file starts as an empty object so the script finds no keys, and the fifo carries
  // change notices; both live in the given folder.
  explicit Portal(const std::string& folder) : values_(folder + "/values.json"), fifo_(folder + "/fifo") {
    set("{}");
    ::mkfifo(fifo_.c_str(), 0600);
  }
  ~Portal() { stop(); }
  Portal(const Portal&) = delete;
  Portal& operator=(const Portal&) = delete;

  // Writing a temporary file and renaming it over values.json replaces the file in one step, so
  // the script, which reads it at every call, never sees half a JSON document.
  void set(const std::string& json) {
    const std::string temp = values_ + ".new";
    std::ofstream(temp) << json;
    std::filesystem::rename(temp, values_);
  }

  // Spawns python3 on the fixtures' settings_portal.py with the values file and the fifo as
  // arguments, then waits up to 30 s for org.freedesktop.portal.Desktop to get an owner on the
  // session bus; false if the spawn fails or the name never appears.
  bool start() {
    const std::string script = std::string(QM_TEST_FIXTURES) + "/settings_portal.py";
    const char* argv[] = {"/usr/bin/python3", script.c_str(), values_.c_str(), fifo_.c_str(), nullptr};
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    return test::wait_until(30s, [] { return name_has_owner(); });
  }

  // Terminates and reaps the script; resetting pid_ to 0 makes a second call, such as the
  // destructor's after an explicit stop, do nothing.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }

  // Sends one line, "changed <key>", through the fifo; opening a fifo for writing blocks until a
  // reader has it open, so call this only after start.
  void changed(const std::string& key) { std::ofstream(fifo_) << "changed " << key << "\n"; }

 private:
  // Asks the bus daemon whether the portal's name is owned, with a 2 s call timeout; no bus or a
  // failed call counts as not owned.
  static bool name_has_owner() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    Variant owner(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "NameHasOwner", g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    g_object_unref(bus);
    gboolean has = FALSE;
    if (owner) g_variant_get(owner.get(), "(b)", &has);
    return has == TRUE;
  }

  std::string values_, fifo_;
  pid_t pid_ = 0;
};

// Turns a command's reply into a future; a rejection becomes the object {"rejected": text}, so a
// test comparing values sees the error text as its result.
struct Settled : app::Reply {
  std::promise<Json> value;
  void resolve(Json v) override { value.set_value(std::move(v)); }
  void reject(std::string e) override { value.set_value(Json{{"rejected", e}}); }
};

// A command through the shell's command table, as a page asks it.
Json ask(const app::App& app, const char* command) {
  auto reply = std::make_shared<Settled>();
  auto answer = reply->value.get_future();
  EXPECT_TRUE(commands::dispatch(app, {command, Json::object(), "picker", reply}));
  // Far less than GDBus's own 25 s, far more than the command's deadline.
  EXPECT_EQ(answer.wait_for(10s), std::future_status::ready) << command << " did not answer";
  // After a timeout get() would block, so the result is read only when already ready; otherwise
  // the string "no answer" makes the caller's comparison fail visibly.
  return answer.valid() && answer.wait_for(0s) == std::future_status::ready ? answer.get() : Json("no answer");
}

Json prefs(bool contrast, bool motion) { return Json{{"moreContrast", contrast}, {"reducedMotion", motion}}; }

TEST(AppearancePortalX11, CommandsFollowThePortal) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir folder;
  Portal portal(folder.path);
  test::run_with_app_loop([&](app::App app) {
    // No portal on the bus.
    EXPECT_EQ(ask(app, "system_prefs"), prefs(false, false));
    EXPECT_EQ(ask(app, "system_accent"), nullptr);
    // Started only after the first two asks, so those show the answers given while no one owns the
    // portal's name.
    ASSERT_TRUE(portal.start()) << "the stand-in portal did not come up";
    const struct {
      const char* name;
      const char* values;
      Json prefs;
      Json accent;
    } rows[] = {
        {"no keys (NotFound)", "{}", prefs(false, false), nullptr},
        {"contrast 1, motion 0", R"j({"contrast": "uint32 1", "reduced-motion": "uint32 0"})j", prefs(true, false), nullptr},
        {"motion 1", R"j({"contrast": "uint32 0", "reduced-motion": "uint32 1"})j", prefs(false, true), nullptr},
        {"other numbers", R"j({"contrast": "uint32 2", "reduced-motion": "'1'"})j", prefs(false, false), nullptr},
        {"accent", R"j({"accent-color": "(1.0, 0.5, 0.0)"})j", prefs(false, false), "#ff8000"},
        {"no accent", R"j({"accent-color": "(-1.0, -1.0, -1.0)"})j", prefs(false, false), nullptr},
        {"accent above 1", R"j({"accent-color": "(1.0001, 0.5, 0.0)"})j", prefs(false, false), nullptr},
        {"accent as text", R"j({"accent-color": "'#ff8000'"})j", prefs(false, false), nullptr},
        // A portal that never answers: the fallback within the command's deadline.
        {"silent", R"j({"silent": true, "contrast": "uint32 1", "accent-color": "(1.0, 0.5, 0.0)"})j", prefs(false, false),
         nullptr},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      // Each row only rewrites the values file, since the script rereads it at every call.
      portal.set(row.values);
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_EQ(ask(app, "system_prefs"), row.prefs);
      EXPECT_EQ(ask(app, "system_accent"), row.accent);
      // Two asks, each allowed the command's deadline plus 2 s of slack: the silent row must still
      // finish within that.
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 2 * (kAnswerDeadline + 2s));
    }
  });
}

// GTK's animations turned off reduce motion whatever the portal says.
TEST(AppearancePortalX11, AnimationsOffInGtkReduceMotion) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir folder;
  // GTK reads settings.ini under XDG_CONFIG_HOME, so this turns animations off for this test
  // alone; the portal says motion 0, yet the expected answer has reduced motion true.
  std::filesystem::create_directories(folder.path + "/gtk-3.0");
  std::ofstream(folder.path + "/gtk-3.0/settings.ini") << "[Settings]\ngtk-enable-animations=0\n";
  test::EnvGuard env;
  env.set("XDG_CONFIG_HOME", folder.path.c_str());
  Portal portal(folder.path);
  portal.set(R"j({"contrast": "uint32 1", "reduced-motion": "uint32 0"})j");
  ASSERT_TRUE(portal.start());
  test::run_with_app_loop([&](app::App app) { EXPECT_EQ(ask(app, "system_prefs"), prefs(true, true)); });
}

// The portal's colour scheme sets GTK's prefer-dark, which WebKitGTK answers prefers-color-scheme
// from; no preference leaves GTK's own.
TEST(AppearancePortalX11, ColourSchemeSetsGtkPreferDark) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir folder;
  Portal portal(folder.path);
  portal.set(R"j({"color-scheme": "uint32 1"})j");
  ASSERT_TRUE(portal.start());
  std::atomic<bool> dark{false};
  // GTK settings belong to the main thread, so the property is read there and handed back through
  // an atomic to the waiting thread.
  const auto read_dark = [&](const app::App& app) {
    app.run_on_main_wait([&] {
      gboolean on = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &on, nullptr);
      dark = on == TRUE;
    });
    return dark.load();
  };
  test::run_with_app_loop([&](app::App app) {
    // Following must be set up on the main thread before the portal's value can turn GTK dark.
    ASSERT_TRUE(app.run_on_main_wait([] { follow_color_scheme(); }));
    EXPECT_TRUE(test::wait_until(20s, [&] { return read_dark(app); })) << "color-scheme 1 did not turn GTK dark";
    // The portal's codes are 1 for dark, 2 for light and 0 for no preference; each new value is
    // written before the notice goes out, so it is in place when the change is announced.
    portal.set(R"j({"color-scheme": "uint32 2"})j");
    portal.changed("color-scheme");
    EXPECT_TRUE(test::wait_until(20s, [&] { return !read_dark(app); })) << "color-scheme 2 did not turn GTK light";
    portal.set(R"j({"color-scheme": "uint32 1"})j");
    portal.changed("color-scheme");
    EXPECT_TRUE(test::wait_until(20s, [&] { return read_dark(app); }));
    portal.set(R"j({"color-scheme": "uint32 0"})j");
    portal.changed("color-scheme");
    EXPECT_TRUE(test::wait_until(20s, [&] { return !read_dark(app); })) << "no preference must give GTK's own back";
  });
}

}  // namespace
}  // namespace qm::appearance
