/*
 * Covers the translation lookup, pattern filling, callbacks held until the language is known, and
 * tray relabelling on a real display. Tables are set per App through set_translations, and an
 * empty object means English. Each test installs its table before it looks anything up.
 */
#include "link/l10n.h"

#include <fstream>
#include <future>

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
  // Leaves an empty table behind, so the next test starts in English as the first test expects.
  void TearDown() override { set_translations(app_, Json::object()); }
  app::App app_ = app::App::detached({});
};

TEST_F(Translations, EnglishUntilATableArrives) { EXPECT_EQ(tr(app_, "Resume Capture"), "Resume Capture"); }

TEST_F(Translations, LookupKeepsWhiteSpaceAroundAKnownKey) {
  // The member with the value 7 checks that a value that is not a string gives no translation.
  set_translations(app_, Json{{"Pause", "Pausieren"}, {"Copied", 7}});
  EXPECT_EQ(tr(app_, "Pause"), "Pausieren");
  // Only the key between the white space is looked up: "  Pause " finds "Pause", and the same
  // spaces are put back around "Pausieren".
  EXPECT_EQ(tr(app_, "  Pause "), "  Pausieren ");
  EXPECT_EQ(tr(app_, "\xC2\xA0Pause\t"), "\xC2\xA0Pausieren\t");
  EXPECT_EQ(tr(app_, "  Unknown "), "  Unknown ");
  EXPECT_EQ(tr(app_, "Copied"), "Copied") << "a member that is not a text is no translation";
  set_translations(app_, Json::object());
  EXPECT_EQ(tr(app_, "Pause"), "Pause") << "an empty table brings English back";
}

TEST_F(Translations, TranslatedPatternsTakeTheirValues) {
  // Plain %@ fills in order, while %1$@ and %2$@ pick a value by position.
  set_translations(app_, Json{{"Paused · resumes %@", "Pausiert · weiter %1$@"},
                              {"%@ of %@", "%2$@ %1$@"},
                              {"Pasted “%@” · %@ left", "Eingefügt „%@“ · noch %@"}});
  EXPECT_EQ(tr_args(app_, "Paused · resumes %@", {"12:00"}), "Pausiert · weiter 12:00");
  // "%@ of %@" becomes "%2$@ %1$@", so with a and b it reads "b a".
  EXPECT_EQ(tr_args(app_, "%@ of %@", {"a", "b"}), "b a");
  EXPECT_EQ(tr_args(app_, "Pasted “%@” · %@ left", {"x", "3"}), "Eingefügt „x“ · noch 3");
}

// Texts made at start wait for the page's table: they come in the user's language, or in English once
// the wait is over; a table already there lets them through at once.
TEST(WhenLanguageKnown, TextsWaitForTheTable) {
  constexpr auto kLong = std::chrono::minutes(1);
  constexpr auto kGiveUp = std::chrono::seconds(20);
  auto app = app::App::detached({});
  const Json table{{"Quit Quillmoor", "Quillmoor beenden"}};
  // The promise sits in a shared_ptr because the callback, which holds its own copy, may run after
  // this lambda has returned and on another thread.
  auto text_then = [&](std::chrono::milliseconds deadline) {
    auto made = std::make_shared<std::promise<std::string>>();
    when_language_known(app, [app, made] { made->set_value(tr(app, "Quit Quillmoor")); }, deadline);
    return made->get_future();
  };
  auto waiting = text_then(kLong);
  // A second waiter checks that every queued callback runs when the table comes, not just the
  // first one.
  auto second = text_then(kLong);
  // A timeout after 200 ms shows the callback was still held back.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "ran before the table";
  set_translations(app, table);
  ASSERT_EQ(waiting.wait_for(kGiveUp), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "Quillmoor beenden");
  ASSERT_EQ(second.wait_for(kGiveUp), std::future_status::ready);
  EXPECT_EQ(second.get(), "Quillmoor beenden");
  auto later = text_then(kLong);
  ASSERT_EQ(later.wait_for(kGiveUp), std::future_status::ready) << "a table already there";
  EXPECT_EQ(later.get(), "Quillmoor beenden");

  // This app never gets a table before its 50 ms deadline, so its callback runs with the English
  // text.
  auto english = app::App::detached({});
  auto made = std::make_shared<std::promise<std::string>>();
  when_language_known(english, [english, made] { made->set_value(tr(english, "Quit Quillmoor")); },
                      std::chrono::milliseconds(50));
  auto given_up = made->get_future();
  ASSERT_EQ(given_up.wait_for(kGiveUp), std::future_status::ready) << "no table ever came";
  EXPECT_EQ(given_up.get(), "Quit Quillmoor");
  // The table after the deadline does not run it twice (a promise set twice would throw).
  set_translations(english, table);
}

// The same cases as the page's fill (tests/ui/l10n.test.js): page and shell fill alike.
TEST(FillPlaceholders, SharedTable) {
  // The same fixture file drives the page's test, so both fills are held to one set of rows.
  std::ifstream file(std::string(QM_TEST_FIXTURES) + "/l10n_fill.json");
  ASSERT_TRUE(file) << "tests/fixtures/l10n_fill.json";
  const Json rows = Json::parse(file);
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    SCOPED_TRACE(row["name"].get<std::string>());
    EXPECT_EQ(fill_placeholders(row["pattern"].get<std::string>(), row["values"].get<std::vector<std::string>>()),
              row["want"].get<std::string>());
  }
}

// --- on a real X display (tests/desktop/paste_x11_test.sh) ----------------------------------------

TEST(L10nX11, NewTableRelabelsTheTrayAndEnglishComesBack) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::run_with_app_loop([](app::App app) {
    auto texts = std::make_shared<tray::TrayTexts>();
    app.run_on_main_wait([&] {
      app::MenuRef menu = app::new_menu();
      // Builds one plain entry and one check entry with the same English text. Each record keeps
      // its kind, its widget and that source text.
      for (auto kind : {tray::kKindItem, tray::kKindCheck}) {
        app::MenuEntry entry;
        entry.kind = kind == tray::kKindCheck ? app::MenuEntry::Kind::check : app::MenuEntry::Kind::item;
        entry.id = "quit";
        entry.text = "Quit Quillmoor";
        texts->entries.push_back({kind, app::append_entry(menu, entry, [](const std::string&) {}), entry.text});
      }
    });
    // The texts go to the app and the hooks are installed before any table arrives, so the later
    // set_translations call is what must relabel the items.
    app.manage(texts);
    setup::install_hooks(app);
    auto labels = [&] {
      std::vector<std::string> out;
      app.run_on_main_wait([&] {
        // The labels are read on the main thread, where the GTK widgets live.
        for (const auto& e : texts->entries) out.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(e.item.widget)));
      });
      return out;
    };
    set_translations(app, Json{{"Quit Quillmoor", "Quillmoor beenden"}});
    EXPECT_EQ(labels(), (std::vector<std::string>{"Quillmoor beenden", "Quillmoor beenden"}));
    // English comes back because each entry kept its source text.
    set_translations(app, Json::object());
    EXPECT_EQ(labels(), (std::vector<std::string>{"Quit Quillmoor", "Quit Quillmoor"}));
  });
}

}  // namespace
}  // namespace qm::l10n
