#include "link/l10n.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "app/tray.h"
#include "desktop_support.h"
#include "shell/setup.h"
#include "shell/tray.h"

namespace qm::l10n {
namespace {

// Each test sets the table it needs and leaves English behind.
class Translations : public ::testing::Test {
 protected:
  void TearDown() override { set_translations(app_, Json::object()); }
  app::App app_ = app::App::detached({});
};

TEST_F(Translations, EnglishUntilATableArrives) { EXPECT_EQ(tr(app_, "Resume Capture"), "Resume Capture"); }

TEST_F(Translations, LookupKeepsWhiteSpaceAroundAKnownKey) {
  set_translations(app_, Json{{"Pause", "Pausieren"}, {"Copied", 7}});
  EXPECT_EQ(tr(app_, "Pause"), "Pausieren");
  EXPECT_EQ(tr(app_, "  Pause "), "  Pausieren ");
  EXPECT_EQ(tr(app_, "\xC2\xA0Pause\t"), "\xC2\xA0Pausieren\t");
  EXPECT_EQ(tr(app_, "  Unknown "), "  Unknown ");
  EXPECT_EQ(tr(app_, "Copied"), "Copied") << "a member that is not a text is no translation";
  set_translations(app_, Json::object());
  EXPECT_EQ(tr(app_, "Pause"), "Pause") << "an empty table brings English back";
}

TEST_F(Translations, TranslatedPatternsTakeTheirValues) {
  set_translations(app_, Json{{"Paused · resumes %@", "Pausiert · weiter %1$@"},
                              {"%@ of %@", "%2$@ %1$@"},
                              {"Pasted “%@” · %@ left", "Eingefügt „%@“ · noch %@"}});
  EXPECT_EQ(tr_args(app_, "Paused · resumes %@", {"12:00"}), "Pausiert · weiter 12:00");
  EXPECT_EQ(tr_args(app_, "%@ of %@", {"a", "b"}), "b a");
  EXPECT_EQ(tr_args(app_, "Pasted “%@” · %@ left", {"x", "3"}), "Eingefügt „x“ · noch 3");
}

TEST(FillPlaceholders, Table) {
  struct Row {
    const char* name;
    const char* pattern;
    std::vector<std::string> values;
    const char* expected;
  };
  const Row rows[] = {
      {"turns", "%@ and %@", {"a", "b"}, "a and b"},
      {"missing value is empty", "%@ and %@", {"a"}, "a and "},
      {"numbered does not move the turn", "%2$@ %@ %@", {"a", "b"}, "b a b"},
      {"zero means the first", "%0$@", {"a", "b"}, "a"},
      {"beyond the last", "[%3$@]", {"a"}, "[]"},
      {"too large for 64 bits", "%99999999999999999999$@", {"a", "b"}, "a"},
      {"percent and a letter", "100%s done", {"a"}, "100%s done"},
      {"percent at the end", "50%", {"a"}, "50%"},
      {"digits without $@", "%12x %@", {"a"}, "%12x a"},
      {"digits and $ only", "%1$x", {"a"}, "%1$x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fill_placeholders(row.pattern, row.values), row.expected);
  }
}

// --- on a real X display (tests/desktop/paste_x11_test.sh) ----------------------------------------

TEST(L10nX11, NewTableRelabelsTheTrayAndEnglishComesBack) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::run_with_app_loop([](app::App app) {
    auto texts = std::make_shared<tray::TrayTexts>();
    app.run_on_main_wait([&] {
      app::MenuRef menu = app::new_menu();
      for (auto kind : {tray::kKindItem, tray::kKindCheck}) {
        app::MenuEntry entry;
        entry.kind = kind == tray::kKindCheck ? app::MenuEntry::Kind::check : app::MenuEntry::Kind::item;
        entry.id = "quit";
        entry.text = "Quit Quillmoor";
        texts->entries.push_back({kind, app::append_entry(menu, entry, [](const std::string&) {}), entry.text});
      }
    });
    app.manage(texts);
    setup::install_hooks(app);
    auto labels = [&] {
      std::vector<std::string> out;
      app.run_on_main_wait([&] {
        for (const auto& e : texts->entries) out.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(e.item.widget)));
      });
      return out;
    };
    set_translations(app, Json{{"Quit Quillmoor", "Quillmoor beenden"}});
    EXPECT_EQ(labels(), (std::vector<std::string>{"Quillmoor beenden", "Quillmoor beenden"}));
    set_translations(app, Json::object());
    EXPECT_EQ(labels(), (std::vector<std::string>{"Quit Quillmoor", "Quit Quillmoor"}));
  });
}

}  // namespace
}  // namespace qm::l10n
