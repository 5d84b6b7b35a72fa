// The command-line words the shell forwards through `cli`, against the real host.
#include "host_process.h"
#include "store.h"

namespace qm::host_test {
namespace {

bool has_line_starting(const std::string& text, const std::string& start) {
  return text.starts_with(start) || text.find("\n" + start) != std::string::npos;
}

struct WordCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  int code;
  std::optional<std::string> view;
  std::vector<std::string> out_parts;  // each must appear in `out`; none means `out` is empty
};

TEST(HostCli, EachWordOpensItsViewOrPrintsItsText) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const WordCase cases[] = {
      {"open", {"open"}, "", 0, "all", {}},
      {"snippets", {"snippets"}, "", 0, "snippets", {}},
      {"emoji", {"emoji"}, "", 0, "emoji", {}},
      {"notes", {"notes"}, "", 0, "notes", {}},
      {"help", {"help"}, "", 0, std::nullopt, {"Usage"}},
      {"no words", {}, "", 2, std::nullopt, {"Usage"}},
      {"unknown word", {"frobnicate"}, "", 2, std::nullopt, {"Unknown word: frobnicate", "Usage"}},
      {"words are matched exactly", {"Open"}, "", 2, std::nullopt, {"Usage"}},
      {"save with piped text", {"save"}, "a line worth keeping\n", 0, std::nullopt, {"Saved."}},
      {"save with nothing piped", {"save"}, "", 1, std::nullopt, {"Nothing to save"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto reply = host.call("cli", {{"args", row.args}, {"input", row.input}});
    const Json& answer = reply.message["result"];
    ASSERT_TRUE(answer.is_object()) << reply.message;
    EXPECT_EQ(answer["code"], row.code);
    EXPECT_EQ(answer.contains("view"), row.view.has_value()) << answer;
    if (row.view) {
      EXPECT_EQ(answer["view"], *row.view);
    }
    EXPECT_FALSE(answer.contains("copy"));
    const std::string out = answer["out"].get<std::string>();
    if (row.out_parts.empty()) {
      EXPECT_EQ(out, "");
    }
    for (const auto& part : row.out_parts) EXPECT_NE(out.find(part), std::string::npos) << out;
  }
  // `help` gives every word a line of its own; these are the words the client and the shell rely on.
  const std::string help = host.call("cli", {{"args", {"help"}}, {"input", ""}}).message["result"]["out"];
  for (const char* word : {"open", "snippets", "emoji", "notes", "save", "list", "search", "stats", "help"})
    EXPECT_TRUE(has_line_starting(help, std::string("  ") + word + " ")) << word << "\n" << help;
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostCli, StatsTellsVersionFolderSchemaAndSettingsAsValidText) {
  TempDir dir;
  // A folder name that is not UTF-8, as odd file systems allow: the reply must still be valid UTF-8.
  const auto data = dir.path() / "data-\xff";
  HostProcess host({"--data-dir", data.string(), "--app-version", "9.8.7-test"});
  host.call("setSetting", {{"key", "appTheme"}, {"value", "ember"}});
  host.call("setSetting", {{"key", "layoutMode"}, {"value", "rows"}});
  auto reply = host.call("cli", {{"args", {"stats"}}, {"input", ""}});
  const Json& answer = reply.message["result"];
  EXPECT_EQ(answer["code"], 0);
  const std::string out = answer["out"];
  EXPECT_NE(out.find("9.8.7-test"), std::string::npos) << out;
  EXPECT_NE(out.find((dir.path() / "data-\xEF\xBF\xBD").string()), std::string::npos) << out;
  EXPECT_NE(out.find("schema: " + std::to_string(host_side::latest_schema_version())), std::string::npos) << out;
  EXPECT_NE(out.find("settings: 2"), std::string::npos) << out;
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostCli, SavedTextIsListedAndFoundAsAClip) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  auto cli = [&](std::vector<std::string> args, std::string input = "") {
    return host.result("cli", {{"args", args}, {"input", input}});
  };
  EXPECT_EQ(cli({"list"})["out"], "No clips yet.");
  auto saved = host.call("cli", {{"args", {"save"}}, {"input", "first line\nsecond line\n"}});
  EXPECT_EQ(push_names(saved.before), std::vector<std::string>{"clipsChanged"});
  cli({"save"}, "Grüße from the terminal");
  cli({"save"}, std::string(300, 'x'));
  EXPECT_EQ(host.result("count"), 3);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {"newest first, first line only, long lines shortened", {"list"}, 0,
       std::string(100, 'x') + "\u2026\nGrüße from the terminal\nfirst line\u2026"},
      {"a count", {"list", "1"}, 0, std::string(100, 'x') + "\u2026"},
      {"a count that is no number", {"list", "many"}, 2, "The count must be a number from 1 to 1000."},
      {"case folded beyond ASCII", {"search", "GRÜẞE"}, 0, "Grüße from the terminal"},
      {"nothing found", {"search", "absent"}, 1, "No clips match."},
      {"search", {"search", "grü", "terminal"}, 0, "Grüße from the terminal"},
      {"search with an operator", {"search", "-type:long", "line"}, 0, "first line\u2026"},
      {"search without words", {"search"}, 2, "Give words to search for: quillmoor search invoice"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Json answer = cli(row.args);
    EXPECT_EQ(answer["code"], row.code);
    EXPECT_EQ(answer["out"], row.out);
  }
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostCli, MalformedParamsGetAReadableError) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::pair<const char*, Json> cases[] = {
      {"params not an object", Json::array({"open"})},
      {"no args", {{"input", ""}}},
      {"args not a list", {{"args", "open"}, {"input", ""}}},
      {"a word that is not a text", {{"args", {"open", 1}}, {"input", ""}}},
      {"input not a text", {{"args", {"save"}}, {"input", 42}}},
  };
  for (const auto& [name, params] : cases) {
    SCOPED_TRACE(name);
    auto reply = host.call("cli", params);
    ASSERT_TRUE(reply.message["error"].is_string()) << reply.message;
    EXPECT_GT(reply.message["error"].get<std::string>().size(), 10u);
  }
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
