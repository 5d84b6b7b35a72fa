// The shipped translation tables (ui/l10n/*.json, read at run time) through the shell's own lookup:
// every text the shell shows comes out translated, and a pattern keeps every value it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "desktop_support.h"
#include "link/l10n.h"
#include "shell/tray.h"

namespace qm::l10n {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(QM_TEST_FIXTURES) / ".." / "..";

Json read_json(const fs::path& path) {
  std::ifstream file(path);
  if (!file) return Json();
  return Json::parse(file, nullptr, false);
}

struct Table {
  std::string code;
  Json entries;
  Json same;   // English texts the allow-list lets stay as they are in this language
  Json words;  // Latin words the allow-list lets stand in any language (key caps, names)
};

// Tables in other scripts: a Latin word of three or more letters there is English left over.
bool latin_script(const std::string& code) {
  static const std::set<std::string> kOther = {"ja", "ko", "zh-Hans", "zh-Hant", "ru", "uk"};
  return !kOther.contains(code);
}

std::vector<Table> tables() {
  std::vector<Table> out;
  const fs::path dir = kRoot / "ui" / "l10n";
  if (!fs::is_directory(dir)) return out;
  const Json allow = read_json(kRoot / "scripts" / "l10n-allow.json");
  const Json same = allow.is_object() ? allow.value("same", Json::object()) : Json::object();
  for (const auto& file : fs::directory_iterator(dir)) {
    if (file.path().extension() != ".json") continue;
    Table table{file.path().stem().string(), read_json(file.path()), same.value("*", Json::object()),
                allow.is_object() ? allow.value("words", Json::object()) : Json::object()};
    table.same.update(same.value(table.code, Json::object()));
    out.push_back(std::move(table));
  }
  std::ranges::sort(out, {}, &Table::code);
  return out;
}

// The keys the extractor finds in the shell's code: its tr/tr_args literals and the words marked
// with en() that reach tr later (the tray's texts, the pause presets, the messages).
std::vector<std::string> shell_keys() {
  auto ran = test::run_program(
      {"node", (kRoot / "scripts" / "l10n-extract.mjs").string(), "--root", kRoot.string(), "--json"});
  const Json keys = Json::parse(ran.out, nullptr, false);
  std::vector<std::string> out;
  if (ran.status != 0 || !keys.is_object()) return out;
  for (const auto& [key, places] : keys.items()) {
    if (std::ranges::any_of(places, [](const Json& p) { return p.get<std::string>().starts_with("src/"); })) {
      out.push_back(key);
    }
  }
  return out;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string report(const std::string& code, const std::vector<std::string>& faults) {
  std::string out = code + ": " + std::to_string(faults.size()) + " fault(s)";
  for (size_t i = 0; i < faults.size() && i < 40; ++i) out += "\n  " + faults[i];
  return out;
}

class ShellTables : public ::testing::Test {
 protected:
  void SetUp() override {
    all_ = tables();
    if (all_.empty()) GTEST_SKIP() << "no tables in ui/l10n/";
  }
  std::vector<Table> all_;
};

TEST_F(ShellTables, EveryShellTextIsTranslatedAndKeepsItsValues) {
  const auto keys = shell_keys();
  ASSERT_FALSE(keys.empty()) << "node scripts/l10n-extract.mjs --json gave no keys from src/";
  // A tray entry and a pause preset, both reaching tr through a variable: the extractor must see them.
  for (const char* marked : {"Quit Quillmoor", "Pause for 15m"}) {
    ASSERT_NE(std::ranges::find(keys, marked), keys.end()) << marked;
  }
  static const std::regex kLeftOver(R"(%(\d+\$)?@)");
  for (const auto& table : all_) {
    app::App app = app::App::detached({});
    set_translations(app, table.entries);
    std::vector<std::string> faults;
    for (const auto& key : keys) {
      std::vector<std::string> values;
      for (size_t i = 1; i <= occurrences(key, "%@"); ++i) values.push_back("\u27EA" + std::to_string(i) + "\u27EB");
      const std::string english = fill_placeholders(key, values);
      const std::string got = tr_args(app, key, values);
      if (got == english && !table.same.contains(key)) faults.push_back("not translated: " + key);
      for (const auto& value : values) {
        if (got.find(value) == std::string::npos) faults.push_back("lost value " + value + ": " + key + " -> " + got);
      }
      if (std::regex_search(got, kLeftOver)) faults.push_back("placeholder left: " + key + " -> " + got);
    }
    EXPECT_TRUE(faults.empty()) << report(table.code, faults);
  }
}

// The tray's submenus as the shell builds them, in each language: each entry translated (a stack
// item's own words aside), the values the menus put in (keys, previews, counts) all still there.
TEST_F(ShellTables, TraySubmenusReadInEachLanguage) {
  using Entries = std::vector<app::MenuEntry>;
  const double now = 1'000'000'000;
  const std::vector<std::string> tokens = {"\u27EAK\u27EB", "\u27EAI\u27EB", "\u27EAF\u27EB", "Ctrl Alt Shift",
                                           "Ctrl Shift", "Ctrl Alt", "7"};
  auto menus = [&](const app::App& app) {
    std::vector<Entries> out;
    for (const Json& settings :
         {Json{{"capturePaused", false}}, Json{{"capturePaused", true}},
          Json{{"capturePaused", true}, {"pausedUntilMs", now + 90'000}},
          Json{{"capturePaused", true}, {"pausedUntilMs", now + 3 * 3600'000.0}},
          Json{{"capturePaused", true}, {"pausedUntilMs", now + 7 * 3600'000.0 + 7 * 60'000}}}) {
      out.push_back(tray::pause_entries(app, settings, now));
    }
    const Json items = Json::array({{{"text", "\u27EAI\u27EB"}}, {{"text", "2"}}, {{"text", "3"}}, {{"text", "4"}},
                                    {{"text", "5"}}, {{"text", "6"}}, {{"text", "7"}}});
    out.push_back(tray::stack_entries(app, Json{{"collecting", true}, {"order", "fifo"}, {"items", items}},
                                      "\u27EAK\u27EB"));
    out.push_back(tray::stack_entries(app, Json{{"order", "lifo"}, {"items", items}}, std::nullopt));
    out.push_back(tray::stack_entries(app, Json{{"collecting", true}}, std::nullopt));
    out.push_back(tray::slots_entries(
        app, Json{{"keys", "ctrlShift"}, {"slots", {{{"slot", 7}, {"preview", "\u27EAF\u27EB"}}, {{"slot", 2}}}}}));
    out.push_back(tray::slots_entries(app, Json{{"keys", "ctrlAlt"}, {"slots", {{{"slot", 1}}}}}));
    out.push_back(tray::slots_entries(app, Json{{"keys", "off"}, {"slots", {{{"slot", 3}}}}}));
    return out;
  };
  static const std::regex kWord("[A-Za-z]{3,}");
  const auto english = menus(app::App::detached({}));
  for (const auto& table : all_) {
    app::App app = app::App::detached({});
    set_translations(app, table.entries);
    const auto translated = menus(app);
    std::vector<std::string> faults;
    for (size_t m = 0; m < english.size(); ++m) {
      if (translated[m].size() != english[m].size()) {
        faults.push_back("menu " + std::to_string(m) + " has another number of entries");
        continue;
      }
      for (size_t i = 0; i < english[m].size(); ++i) {
        const auto& en_entry = english[m][i];
        const auto& got = translated[m][i];
        if (en_entry.kind == app::MenuEntry::Kind::separator) continue;
        if (got.id != en_entry.id) faults.push_back("id " + got.id + " where English has " + en_entry.id);
        // "1. text": a stack item, the person's own words.
        const bool own_words = std::regex_match(en_entry.text, std::regex(R"(\d+\. .*)"));
        if (got.text == en_entry.text && !own_words && !table.same.contains(en_entry.text)) {
          faults.push_back("not translated: " + en_entry.text);
        }
        for (const auto& token : tokens) {
          if (occurrences(got.text, token) < occurrences(en_entry.text, token)) {
            faults.push_back("lost " + token + ": " + en_entry.text + " -> " + got.text);
          }
        }
        // A part of an entry looked up on its own (a slot's key hint) can stay English while the
        // rest is translated.
        if (!latin_script(table.code) && !own_words) {
          for (std::sregex_iterator w(got.text.begin(), got.text.end(), kWord), end; w != end; ++w) {
            if (!table.words.contains(w->str())) faults.push_back("English \"" + w->str() + "\" in " + got.text);
          }
        }
      }
    }
    EXPECT_TRUE(faults.empty()) << report(table.code, faults);
  }
}

}  // namespace
}  // namespace qm::l10n
