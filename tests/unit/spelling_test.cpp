// Spelling against the real Enchant and hunspell-en-us; what a word should become is asked of the
// enchant-2 program with the same dictionary.
#include "tools/spelling.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <map>

#include "link/commands.h"
#include "test_support.h"

namespace qm::spelling {
namespace {

// First suggestions of `enchant-2 -a -d en_US`, one word a line; correct words map to themselves.
std::map<std::string, std::string> enchant_program_fixes(const std::vector<std::string>& words) {
  // The words go through a file so that enchant-2 reads them on standard input. The folder and the
  // file are removed when `dir` goes out of scope at return.
  test::TempDir dir;
  const std::string input = dir.path + "/words";
  {
    FILE* out = std::fopen(input.c_str(), "w");
    // One word per line, so each input line gets exactly one answer line from enchant-2.
    for (const auto& w : words) std::fprintf(out, "%s\n", w.c_str());
    std::fclose(out);
  }
  // In the ispell-style `-a` mode, each word is answered by one line. It starts with '*' if the
  // word is correct, '&' if suggestions follow ": ", or '#' if there are none. The filter below
  // drops the banner and the blank separator lines, so answers pair with words by position.
  FILE* pipe = ::popen(("enchant-2 -a -d en_US < " + input).c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    // The newline must go before the parse below. A line with a single suggestion has no comma
    // after the colon, so find returns npos, the substr runs to the end, and it would otherwise
    // keep the '\n'.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.starts_with("*") || line.starts_with("&") || line.starts_with("#")) lines.push_back(line);
  }
  ::pclose(pipe);
  // Pairing lines[i] with words[i] relies on one answer per word. If the counts differ the test
  // fails, and the loop only pairs the shorter common prefix.
  EXPECT_EQ(lines.size(), words.size());
  std::map<std::string, std::string> fixes;
  for (size_t i = 0; i < std::min(lines.size(), words.size()); ++i) {
    const std::string& line = lines[i];
    // '*' and '#' answers keep the word itself, so a word without suggestions maps to itself too.
    std::string fix = words[i];
    if (line.starts_with("&")) {
      const size_t colon = line.find(": ");
      // Takes the text from just after ": " up to the first comma. For example, "& teh 3 0: aa,
      // bb" gives "aa".
      fix = line.substr(colon + 2, line.find(',', colon) - colon - 2);
    }
    // A word listed twice writes the same key again with the same value.
    fixes[words[i]] = fix;
  }
  return fixes;
}

class SpellingTest : public ::testing::Test {
 protected:
  // The checker takes its dictionary from these variables, as the language test below shows.
  // Clearing the higher-priority ones and setting LANG keeps it on en_US, matching the `-d en_US`
  // of the comparison program. env_ restores the old values after each test.
  void SetUp() override {
    env_.set("LANGUAGE", nullptr).set("LC_ALL", nullptr).set("LC_MESSAGES", nullptr).set("LANG", "en_US.UTF-8");
  }
  test::EnvGuard env_;
};

TEST_F(SpellingTest, FixesOnlyPlainWordsOutsideCodeAddressesAndNumbers) {
  auto fix = enchant_program_fixes({"teh", "Teh", "recieve", "exmple", "word"});
  // If the dictionary did not flag these words, every expected text below would equal its input
  // and the test would prove nothing.
  ASSERT_NE(fix["teh"], "teh");
  ASSERT_NE(fix["recieve"], "recieve");
  struct Case {
    std::string text;
    Json want;
  };
  // A null `want` means the job found nothing to change. Words inside addresses, file names,
  // tokens with digits, and words just before a colon are kept, while quotes, brackets and tabs
  // around fixed words survive untouched.
  const Case cases[] = {
      {"NASA teh", "NASA " + fix["teh"]},
      {"Teh end", fix["Teh"] + " end"},
      {"mail teh@exmple.com or teh", "mail teh@exmple.com or " + fix["teh"]},
      {"th3re is teh", "th3re is " + fix["teh"]},
      {"e.g. teh", "e.g. " + fix["teh"]},
      {"see recieve.txt, teh", "see recieve.txt, " + fix["teh"]},
      {"recieve: teh", "recieve: " + fix["teh"]},
      {"(teh)", "(" + fix["teh"] + ")"},
      {"\u201Crecieve.\u201D", "\u201C" + fix["recieve"] + ".\u201D"},
      {"don't recieve\tteh\n", "don't " + fix["recieve"] + "\t" + fix["teh"] + "\n"},
      {"a b c", nullptr},
      {"The quick brown fox jumps over the lazy dog.", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = fix_spelling_job(c.text);
    // On failure, the job's error text is printed next to the case.
    ASSERT_TRUE(got) << c.text << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST_F(SpellingTest, ChecksOnlyTheFirstTwentyThousandWords) {
  auto fix = enchant_program_fixes({"teh", "word"});
  ASSERT_EQ(fix["word"], "word");
  std::string words;
  // kMaxCheckedWords - 1 copies of "word " put the following "teh" exactly on the limit.
  for (size_t i = 0; i < kMaxCheckedWords - 1; ++i) words += "word ";
  // Compared as flags: a mismatch would print 100 kB of words.
  EXPECT_TRUE(*fix_spelling_job(words + "teh") == Json(words + fix["teh"])) << "the 20,000th word";
  // "NASA" and "I" are not counted as kept words.
  EXPECT_TRUE(*fix_spelling_job("NASA I " + words + "teh") == Json("NASA I " + words + fix["teh"]));
  // One more "word" pushes "teh" one past the limit. It is not checked, so the job reports no
  // change.
  EXPECT_TRUE(fix_spelling_job(words + "word teh")->is_null()) << "the 20,001st word";
}

TEST(SpellingWords, SkipsTokensWithNumbersOfAnyScriptButNotCjkWords) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      // CJK ideographs with a numeric value are letters, not numbers.
      {"一二三 九月", {"一二三", "九月"}},
      {"x\u00B2ab \u0663teh \u216Bteh teh", {"teh"}},  // No, Nd (Arabic-Indic), Nl
      {"dogs' rock'n'roll l'été", {"dogs", "rock'n'roll", "l'été"}},
      {"NASA iPhone Paris a", {"Paris"}},
      {"a\u00A0teh\u3000ok", {"teh", "ok"}},  // Unicode white space splits
      {"#tag $var x+y a|b ~/x `ls` 50% 2^3 a*b {x} [y] <z>", {}},
      {"...well!? \u00ABoui\u00BB", {"well", "oui"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // start and end are byte offsets into the text, so multi-byte words such as "l'été" come out
    // whole.
    for (const auto& w : checkable_words(c.text)) got.push_back(c.text.substr(w.start, w.end - w.start));
    EXPECT_EQ(got, c.words) << c.text;
  }
}

TEST(SpellingWords, PlainWords) {
  const std::pair<const char*, bool> cases[] = {
      {"teh", true}, {"Teh", true}, {"don't", true}, {"été", true}, {"Élan", true},
      {"a", false},  {"NASA", false}, {"iPhone", false}, {"McDonald", false}, {"ÉTÉ", false},
  };
  // In these cases, lower-case words and words with one leading capital count as plain. Single
  // letters, all-capitals and inner capitals do not.
  for (const auto& [word, plain] : cases) EXPECT_EQ(is_plain_word(word), plain) << word;
}

TEST(SpellingLanguage, CandidatesFromTheLocaleVariables) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::vector<std::string> want;
  };
  // Second row: "fr:de" gives fr and de, LANG loses its ".UTF-8" to give de_DE, then the English
  // fallbacks follow. Third row: the empty LANGUAGE and POSIX are dropped, "@latin" is cut, and
  // the spaces around LANG are trimmed. Fourth row: the empty entry, C and the second en_GB add
  // nothing, and the unreadable LC_ALL is ignored.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "C", {"en_US", "en_GB", "en"}},
      {"fr:de", nullptr, nullptr, "de_DE.UTF-8", {"fr", "de", "de_DE", "en_US", "en_GB", "en"}},
      {"", "POSIX", "sr_RS@latin", " pt_BR.UTF-8 ", {"sr_RS", "pt_BR", "en_US", "en_GB", "en"}},
      {"en_GB::C:en_GB", "\xFF", nullptr, "en_US.UTF-8", {"en_GB", "en_US", "en"}},
  };
  for (const auto& c : cases) {
    // A guard per case restores the four variables at the end of each iteration.
    test::EnvGuard env;
    env.set("LANGUAGE", c.language).set("LC_ALL", c.lc_all).set("LC_MESSAGES", c.lc_messages).set("LANG", c.lang);
    EXPECT_EQ(spelling_language(), c.want) << (c.language ? c.language : "") << " / " << c.lang;
  }
}

TEST_F(SpellingTest, WithoutALibraryThereIsNoSpellChecker) {
  // Without a library list, the job's own default libraries are tried.
  EXPECT_TRUE(spelling_available_job());
  // Missing, and present without Enchant's functions.
  for (const char* name : {"libquillmoor-missing.so.9", "libm.so.6"}) {
    const char* libraries[] = {name};
    EXPECT_FALSE(spelling_available_job(libraries)) << name;
    auto fixed = fix_spelling_job("teh", libraries);
    ASSERT_FALSE(fixed) << name;
    // Both failures reach the caller with the same message.
    EXPECT_EQ(fixed.error().text, "No spell checker for this language");
  }
}

// The page's commands reach the jobs on a worker and answer through the reply.
TEST_F(SpellingTest, PageCommands) {
  auto app = app::App::detached({});
  // Both ways of answering end in one string future, so the test can wait with a timeout on
  // whichever comes.
  struct Settled : app::Reply {
    std::promise<std::string> outcome;
    void resolve(Json v) override { outcome.set_value(dump_json(v)); }
    void reject(std::string e) override { outcome.set_value("rejected: " + e); }
  };
  auto fix = enchant_program_fixes({"teh"});
  const std::pair<std::string, Json> calls[] = {
      {"fix_spelling", Json{{"text", "NASA teh"}}},
      {"fix_spelling", Json{{"text", "NASA"}}},
      {"fix_spelling", Json::object()},
      {"spelling_available", Json::object()},
  };
  // In order: a fixed text; null when nothing changes; a rejection for the missing argument; and
  // availability as true.
  const std::string want[] = {dump_json(Json("NASA " + fix["teh"])), "null",
                              "rejected: command fix_spelling is missing the argument text", "true"};
  for (size_t i = 0; i < std::size(calls); ++i) {
    auto reply = std::make_shared<Settled>();
    auto outcome = reply->outcome.get_future();
    // dispatch only accepts the command. The answer arrives later from a worker through the reply.
    ASSERT_TRUE(commands::dispatch(app, {calls[i].first, calls[i].second, "picker", reply}));
    // The bound turns a reply that never comes into a failure instead of a hang.
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(outcome.get(), want[i]) << calls[i].first << " " << calls[i].second.dump();
  }
}

}  // namespace
}  // namespace qm::spelling
