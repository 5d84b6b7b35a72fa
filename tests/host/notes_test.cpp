// Notes against the real host: list, search, versions, delete and undo, links and embeds, a note's own
// controls, daily notes, export and charts.
#include <fstream>
#include <sstream>

#include "backup_archive.h"
#include "host_process.h"

namespace qm::host_test {
namespace {

// Environment for hosts whose tests move time themselves through "advanceClock".
const std::vector<std::string> kHeldClock = {"QUILLMOOR_HOST_CLOCK=held"};

// Saves through noteSave and returns the id from the result; the test fails if the reply has no
// result.
std::string save(HostProcess& host, const Json& id, std::string_view title, std::string_view content, bool force = false,
                 const Json& tags = Json::array()) {
  Json params{{"id", id}, {"title", title}, {"content", content}, {"force", force}};
  // Tags go only with a new note; an existing note's tags change through noteDetails.
  if (id.is_null()) params["tags"] = tags;
  auto reply = host.call("noteSave", params);
  EXPECT_TRUE(reply.message.contains("result")) << reply.message;
  return reply.message["result"].value("id", std::string());
}

std::string make(HostProcess& host, std::string_view title, std::string_view content, const Json& tags = Json::array()) {
  return save(host, nullptr, title, content, false, tags);
}

// Titles of a notesList result, in list order.
std::vector<std::string> titles(const Json& list) {
  std::vector<std::string> out;
  for (const auto& item : list["items"]) out.push_back(item["title"].get<std::string>());
  return out;
}

// A note by id; null when no note has it.
Json note(HostProcess& host, const std::string& id) { return host.result("noteGet", {{"id", id}}); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first block of a kind, searched through embeds too.
const Json* first_block(const Json& blocks, std::string_view kind) {
  for (const auto& block : blocks) {
    if (block["kind"] == kind) return &block;
    // An embed block carries its own blocks, searched depth first before the next block.
    if (block.contains("blocks"))
      if (const Json* inner = first_block(block["blocks"], kind)) return inner;
  }
  return nullptr;
}

TEST(HostNotes, ListFiltersSortsAndCounts) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // Banana is pinned and cherry a favourite. Apple holds one open and one done task and the tags
  // Food and red.
  const std::string apple = make(host, "Apple", "- [ ] buy\n- [x] wash", {"Food", "red"});
  const std::string cherry = make(host, "cherry", "plain words", {"food"});
  const std::string banana = make(host, "Banana", "**yellow** and [[Apple]]");
  host.result("noteDetails", {{"id", cherry}, {"favorite", true}});
  host.result("notePin", {{"id", banana}, {"on", true}});

  Json all = host.result("notesList", {{"query", ""}, {"filter", "all"}, {"sort", "title"}});
  EXPECT_EQ(all["sort"], "title");
  // Pinned first, then the sort; the sort is kept for the next list.
  EXPECT_EQ(titles(all), (std::vector<std::string>{"Banana", "Apple", "cherry"}));
  // "Food" and "food" count as one tag, shown as Food; "tasks" counts notes holding tasks.
  EXPECT_EQ(all["counts"], Json::parse(R"({"all": 3, "favorites": 1, "daily": 0, "tasks": 1, "diagrams": 0, "tag:Food": 2, "tag:red": 1})"));
  EXPECT_EQ(all["tags"], Json::parse(R"([{"name": "Food", "count": 2}, {"name": "red", "count": 1}])"));
  // Index 1 is Apple, since pinned Banana leads.
  const Json& first = all["items"][1];
  EXPECT_EQ(first["tasks"], "1 of 2 tasks done");
  // Previews turn task markers into boxes and drop emphasis marks and link brackets.
  EXPECT_EQ(first["preview"], "\u2610 buy \u2611 wash");
  EXPECT_EQ(all["items"][0]["preview"], "yellow and Apple");

  // A call carrying only a sort answers null. The first case below shows that sort was kept:
  // descending titles put cherry before Apple.
  EXPECT_EQ(host.result("notesList", {{"sort", "titleDescending"}}), nullptr);
  struct Case {
    Json params;
    std::vector<std::string> titles;
  };
  // "oldest" orders from the first note made and "created" from the last; the pinned note leads
  // every order, and tag filters ignore case.
  const Case cases[] = {
      {{{"filter", "all"}}, {"Banana", "cherry", "Apple"}},
      {{{"filter", "favorites"}}, {"cherry"}},
      {{{"filter", "tasks"}}, {"Apple"}},
      {{{"filter", "tag:FOOD"}}, {"cherry", "Apple"}},
      {{{"filter", "daily"}}, {}},
      {{{"filter", "diagrams"}}, {}},
      {{{"filter", "all"}, {"sort", "oldest"}}, {"Banana", "Apple", "cherry"}},
      {{{"filter", "all"}, {"sort", "created"}}, {"Banana", "cherry", "Apple"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.params.dump());
    EXPECT_EQ(titles(host.result("notesList", row.params)), row.titles);
  }
  // Unknown filters and sorts are errors.
  EXPECT_FALSE(host.error("notesList", {{"filter", "everything"}}).empty());
  EXPECT_FALSE(host.error("notesList", {{"sort", "size"}}).empty());
}

// Each query token is matched as a plain word, ignoring case. Quotes, stars, a leading dash, a
// trailing colon and the word OR carry no search meaning. Every token must match, so "NEAR OR x"
// finds nothing.
TEST(HostNotes, SearchTakesEveryTokenAsAWord) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  make(host, "Quotes", "she said \"hello\" twice");
  make(host, "Stars", "rating 5* overall");
  make(host, "Near", "NEAR the station");
  make(host, "Dash", "flag -x given");
  make(host, "Column", "title: words in the text");
  make(host, "Other", "nothing special here NEA x");
  struct Case {
    const char* query;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"\"", {"Quotes"}},
      {"*", {"Stars"}},
      {"NEAR", {"Near"}},
      {"near station", {"Near"}},
      {"-x", {"Dash"}},
      {"title:", {"Column"}},
      {"\"hello\"", {"Quotes"}},
      {"5* overall", {"Stars"}},
      {"OTHER", {"Other"}},  // the title is searched too
      {"NEAR OR x", {}},
      {"missing", {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(titles(host.result("notesList", {{"query", row.query}, {"filter", "all"}, {"sort", "title"}})), row.titles);
  }
}

TEST(HostNotes, VersionsFollowForceTypingAndTheCap) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()), kHeldClock);
  const std::string id = make(host, "Draft", "");
  auto versions = [&] {
    std::vector<std::string> texts;
    for (const auto& version : host.result("noteVersions", {{"id", id}})) texts.push_back(version["content"].get<std::string>());
    return texts;
  };
  struct Step {
    const char* what;
    const char* content;
    bool force;
    int advance_minutes;
    std::vector<std::string> versions;  // newest first
  };
  // Without force, a save keeps a version only if enough time has passed since the last one kept:
  // one or two minutes is too soon, five is enough. Force keeps one unless the text equals the
  // newest version.
  const Step steps[] = {
      {"first typing keeps one", "a", false, 0, {"a"}},
      {"typing soon after keeps none", "ab", false, 1, {"a"}},
      {"force keeps one", "abc", true, 0, {"abc", "a"}},
      {"force on the same text keeps none", "abc", true, 0, {"abc", "a"}},
      {"typing five minutes on keeps one", "abcd", false, 5, {"abcd", "abc", "a"}},
      {"typing after two keeps none", "abcde", false, 2, {"abcd", "abc", "a"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Minutes to milliseconds.
    if (step.advance_minutes > 0) host.result("advanceClock", {{"ms", step.advance_minutes * 60 * 1000}});
    save(host, id, "Draft", step.content, step.force);
    EXPECT_EQ(versions(), step.versions);
  }
  // Sixty forced saves of distinct texts.
  for (int i = 0; i < 60; ++i) save(host, id, "Draft", "v" + std::to_string(i), true);
  const auto kept = versions();
  // At most 50 versions stay, newest first: v59 down to v10, so v0 to v9 and every earlier version
  // are dropped.
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front(), "v59");
  EXPECT_EQ(kept.back(), "v10");
}

TEST(HostNotes, DeleteAndUndoWithinTenSeconds) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()), kHeldClock);
  // The note gets a forced version, an icon, a favourite mark and a pin, so a restore can be
  // checked against all of them.
  const std::string id = make(host, "Keep", "text", {"work"});
  save(host, id, "Keep", "text", true);
  host.result("noteDetails", {{"id", id}, {"icon", "📌"}});
  host.result("noteDetails", {{"id", id}, {"favorite", true}});
  host.result("notePin", {{"id", id}, {"on", true}});
  const Json before = note(host, id);

  auto deleted = host.call("noteDelete", {{"id", id}});
  // The delete pushes one notesChanged before its reply.
  EXPECT_EQ(push_names(deleted.before), std::vector<std::string>{"notesChanged"});
  EXPECT_EQ(note(host, id), nullptr);
  EXPECT_TRUE(titles(host.result("notesList", {{"filter", "all"}})).empty());
  // A save that differs makes a new note; the same title, text and tags bring the note back whole.
  const std::string other = make(host, "Keep", "text", {"home"});
  EXPECT_NE(other, id);
  // Nine seconds on, still inside the ten-second window.
  host.result("advanceClock", {{"ms", 9000}});
  // Same title, text and tags give back the deleted note's id, with its details and its one
  // version.
  EXPECT_EQ(make(host, "Keep", "text", {"work"}), id);
  EXPECT_EQ(note(host, id), before);
  EXPECT_EQ(host.result("noteVersions", {{"id", id}}).size(), 1u);
  // Its removal was called off: still there long after.
  host.result("advanceClock", {{"ms", 60000}});
  EXPECT_EQ(note(host, id)["meta"], before["meta"]);

  host.result("noteDelete", {{"id", id}});
  // 10,001 ms passes the window, so the same save now makes a fresh note with no versions and no
  // favourite.
  host.result("advanceClock", {{"ms", 10001}});
  const std::string again = make(host, "Keep", "text", {"work"});
  EXPECT_NE(again, id);
  EXPECT_TRUE(host.result("noteVersions", {{"id", again}}).empty());
  EXPECT_FALSE(note(host, again)["meta"]["isFavorite"].get<bool>());
}

TEST(HostNotes, LinksEmbedsAndMentions) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // Alpha links to beta in lowercase and to Gamma through an alias, and embeds Beta.
  const std::string a = make(host, "Alpha", "See [[beta]] and [[Gamma|the third]].\n\n![[Beta]]\n");
  const std::string b = make(host, "Beta", "Back to Alpha:\n\n![[alpha]]\n");
  const std::string c = make(host, "Mentions", "alpha appears here, and `[[Beta]]` in code is no link");

  Json note_a = note(host, a);
  // Beta appears once though both linked and embedded; Gamma has no note, so its id is null.
  EXPECT_EQ(note_a["links"]["linksTo"], Json::parse(R"([{"title": "Beta", "id": ")" + b + R"("}, {"title": "Gamma", "id": null}])"));
  // Beta's embed of alpha counts as a link back.
  EXPECT_EQ(note_a["links"]["linkedFrom"], Json::parse(R"([{"id": ")" + b + R"(", "title": "Beta"}])"));
  // Mentions names Alpha in plain words only. Its [[Beta]] sits inside a code span and links
  // nothing, so Beta's linkedFrom holds only Alpha.
  EXPECT_EQ(note_a["links"]["mentionedIn"], Json::parse(R"([{"id": ")" + c + R"(", "title": "Mentions"}])"));
  EXPECT_EQ(note(host, b)["links"]["linkedFrom"], Json::parse(R"([{"id": ")" + a + R"(", "title": "Alpha"}])"));

  // A embeds B, which embeds A: the second A is a message, not its blocks again.
  const Json* embed = first_block(note_a["blocks"], "embed");
  ASSERT_NE(embed, nullptr);
  EXPECT_EQ((*embed)["id"], b);
  // The outer embed resolves with no message.
  EXPECT_EQ((*embed)["message"], nullptr);
  const Json* inner = first_block((*embed)["blocks"], "embed");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ((*inner)["id"], a);
  // The embed back to Alpha is cut off with a message and no blocks.
  EXPECT_TRUE((*inner)["message"].is_string());
  EXPECT_TRUE((*inner)["blocks"].empty());

  // A chain deeper than three notes stops with a message.
  make(host, "D1", "![[D2]]");
  make(host, "D2", "![[D3]]");
  make(host, "D3", "![[D4]]");
  make(host, "D4", "bottom");
  // notePreview reads content without saving it.
  Json level = host.result("notePreview", {{"content", "![[D1]]"}});
  for (int depth = 1; depth <= 3; ++depth) {
    SCOPED_TRACE(depth);
    ASSERT_EQ(level[0]["kind"], "embed");
    EXPECT_EQ(level[0]["message"], nullptr);
    level = level[0]["blocks"];
  }
  // The fourth level, D4, gets a message instead of blocks.
  EXPECT_TRUE(level[0]["message"].is_string());
  EXPECT_TRUE(level[0]["blocks"].empty());

  // Following a link to a title without a note makes it, once.
  auto made = host.call("noteOpenLink", {{"title", " Gamma "}});
  EXPECT_EQ(push_names(made.before), std::vector<std::string>{"notesChanged"});
  const std::string gamma = made.message["result"]["id"];
  // Another case finds the same note, so nothing new is made.
  EXPECT_EQ(host.result("noteOpenLink", {{"title", "GAMMA"}}), Json({{"id", gamma}}));
  // Alpha's second link now resolves to the note just made.
  EXPECT_EQ(note(host, a)["links"]["linksTo"][1]["id"], gamma);

  // Link choices: the exact title, then titles starting with the words, then the rest; never the open note.
  auto choices = [&](const char* query, const std::string& open) {
    std::vector<std::string> chosen;
    for (const auto& choice : host.result("noteLinkChoices", {{"query", query}, {"id", open}})) chosen.push_back(choice["title"]);
    return chosen;
  };
  // Mentions starts with "m" while Gamma only contains it, so Mentions comes first.
  EXPECT_EQ(choices("m", a), (std::vector<std::string>{"Mentions", "Gamma"}));
  EXPECT_EQ(choices("GAMMA", a), (std::vector<std::string>{"Gamma"}));
  // Only Alpha matches, and Alpha is the open note.
  EXPECT_EQ(choices("alpha", a), std::vector<std::string>{});
  EXPECT_EQ(choices("alpha", b), std::vector<std::string>{"Alpha"});
}

TEST(HostNotes, TicksFoldsCellsFormsAndButtons) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // One note holding a task, a callout fold, a details toggle, a table with a tick box, a form
  // fence and a button fence; lines count from zero.
  const std::string text =
      "- [ ] one\n"
      "> [!tip]+ Fold me\n"
      "<details>\n"
      "<summary>More</summary>\n"
      "</details>\n"
      "| Item | Done |\n"
      "| --- | --- |\n"
      "| a | [ ] shipped |\n"
      "\n"
      "```form\n"
      "title: Visit\n"
      "- Name*: text\n"
      "- Mail: email\n"
      "- Stars: rating\n"
      "```\n"
      "\n"
      "```button\n"
      "title: Add\n"
      "action: insert\n"
      "text: - from {clipboard}\n"
      "```\n";
  const std::string id = make(host, "Controls", text);
  // Reads line n of the saved content afresh on each call.
  auto line = [&](std::size_t n) {
    std::istringstream lines(note(host, id)["content"].get<std::string>());
    std::string l;
    for (std::size_t i = 0; i <= n && std::getline(lines, l); ++i) {}
    return l;
  };
  struct Flip {
    Json params;
    std::size_t line;
    std::string after;
  };
  // Each flip names a control by its line (a cell also by column) and gives that line afterwards.
  // The same task flipped twice returns to open, and the toggle adds then drops "open".
  const Flip flips[] = {
      {{{"task", 0}}, 0, "- [x] one"},
      {{{"task", 0}}, 0, "- [ ] one"},
      {{{"toggle", 1}}, 1, "> [!tip]- Fold me"},
      {{{"toggle", 2}}, 2, "<details open>"},
      {{{"toggle", 2}}, 2, "<details>"},
      {{{"cell", {7, 1}}}, 7, "| a | [x] shipped |"},
  };
  for (const auto& flip : flips) {
    SCOPED_TRACE(flip.params.dump());
    Json params = flip.params;
    params["id"] = id;
    auto reply = host.call("noteFlip", params);
    // A flip answers null and pushes one notesChanged.
    EXPECT_EQ(reply.message["result"], nullptr) << reply.message;
    EXPECT_EQ(push_names(reply.before), std::vector<std::string>{"notesChanged"});
    EXPECT_EQ(line(flip.line), flip.after);
  }
  // A title is one line; CRLF line ends stay as they are around a tick.
  const std::string crlf = make(host, " Win\ndows\t", "- [ ] a\r\n- [ ] b\r\n");
  host.result("noteFlip", {{"id", crlf}, {"task", 1}});
  // Only the tick changes; the CRLF ends stay.
  EXPECT_EQ(note(host, crlf)["content"], "- [ ] a\r\n- [x] b\r\n");
  EXPECT_EQ(note(host, crlf)["meta"]["title"], "Win dows");
  // A line that is not what the page thought is refused and left alone.
  EXPECT_FALSE(host.error("noteFlip", {{"id", id}, {"task", 3}}).empty());
  EXPECT_FALSE(host.error("noteFlip", {{"id", id}, {"cell", {7, 0}}}).empty());

  const Json blocks = note(host, id)["blocks"];
  auto form = std::ranges::find_if(blocks, [](const Json& b) { return b.contains("form"); });
  ASSERT_NE(form, blocks.end());
  EXPECT_EQ((*form)["line"], 9);
  EXPECT_EQ((*form)["form"]["title"], "Visit");
  EXPECT_EQ((*form)["form"]["fields"][0], Json::parse(R"({"label": "Name", "kind": "text", "options": [], "required": true})"));
  auto button = std::ranges::find_if(blocks, [](const Json& b) { return b.contains("button"); });
  ASSERT_NE(button, blocks.end());
  EXPECT_EQ((*button)["button"], "Add");
  struct Submit {
    std::vector<std::string> answers;
    Json result;
  };
  // Answers go in field order. A bar inside an answer is escaped, and a line break becomes a
  // space.
  const Submit submits[] = {
      {{"", "", ""}, {{"problem", "Name needs an answer."}}},
      {{"Ann", "not mail", ""}, {{"problem", "Mail is not an email address."}}},
      {{"Ann", "", "★★★★★★"}, {{"problem", "Stars is not a rating."}}},
      {{"Ann | Co", "a@b.c", "★★"}, {{"ok", true}}},
      {{"Bo\nLine", "", ""}, {{"ok", true}}},
  };
  for (const auto& submit : submits) {
    SCOPED_TRACE(submit.answers[0]);
    EXPECT_EQ(host.result("noteSubmitForm", {{"id", id}, {"line", 9}, {"answers", submit.answers}}), submit.result);
  }
  // The first accepted answer added the table, header and delimiter included, below the form; the
  // second added a row. Empty answers give empty cells.
  EXPECT_EQ(line(15), "");
  EXPECT_EQ(line(16), "| Name | Mail | Stars |");
  EXPECT_EQ(line(17), "| --- | --- | --- |");
  EXPECT_EQ(line(18), "| Ann \\| Co | a@b.c | ★★ |");
  EXPECT_EQ(line(19), "| Bo Line |  |  |");
  EXPECT_FALSE(host.error("noteSubmitForm", {{"id", id}, {"line", 0}, {"answers", {"x"}}}).empty());

  // The button's fence moved down by the table: it is at line 21 now. It only edits this note.
  auto pressed = host.call("notePressButton", {{"id", id}, {"line", 21}, {"clipboard", "secret-ish clip"}});
  EXPECT_EQ(pressed.message["result"], nullptr) << pressed.message;
  EXPECT_EQ(line(26), "- from secret-ish clip");
  EXPECT_FALSE(host.error("notePressButton", {{"id", id}, {"line", 0}, {"clipboard", ""}}).empty());
  const Exit exit = host.finish();
  // The clipboard text must not appear in the host's log.
  EXPECT_EQ(exit.log.find("secret-ish"), std::string::npos) << exit.log;
}

TEST(HostNotes, DailyNoteAsksToCarryOpenTasks) {
  TempDir dir;
  {
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    // The first host makes today's note, and a second call returns the same id.
    const std::string id = host.result("noteDaily")["id"];
    EXPECT_EQ(host.result("noteDaily"), Json({{"id", id}}));
    // Open tasks "call Ann" and "nested", plus one done task and one empty task.
    save(host, id, note(host, id)["meta"]["title"].get<std::string>(), "- [ ] call Ann\n- [x] done\n- [ ] \n  - [ ] nested\n");
    // The host is finished before the database file is edited directly.
    host.finish();
  }
  {  // as if it was written on an earlier day
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "quillmoor.db").c_str(), &db), SQLITE_OK);
    // Every note's daily date is set to a past day.
    EXPECT_EQ(sqlite3_exec(db, "UPDATE notes SET daily = '2001-02-03'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  HostProcess host(HostProcess::data_dir_args(dir.path()), kHeldClock);
  // Only the two open tasks with text count; the done and the empty task are not asked about.
  EXPECT_EQ(host.result("noteDaily"), Json::parse(R"({"ask": {"count": 2, "from": "2001-02-03"}})"));
  const std::string carried = host.result("noteDaily", {{"carry", true}})["id"];
  // Carried tasks keep their nesting under a Tasks heading.
  EXPECT_EQ(note(host, carried)["content"], "## Tasks\n- [ ] call Ann\n  - [ ] nested\n\n## Notes\n\n");
  // The old daily note and the new one.
  EXPECT_EQ(titles(host.result("notesList", {{"filter", "daily"}})).size(), 2u);
  host.result("noteDelete", {{"id", carried}});
  // Eleven seconds take the deleted note past its undo window.
  host.result("advanceClock", {{"ms", 11000}});
  const std::string fresh = host.result("noteDaily", {{"carry", false}})["id"];
  // Without carrying, the Tasks section holds one empty task.
  EXPECT_EQ(note(host, fresh)["content"], "## Tasks\n- [ ] \n\n## Notes\n\n");
}

TEST(HostNotes, ExportWritesSafeNamesAndNeverOverwrites) {
  TempDir dir, home;
  std::filesystem::create_directory(home.path() / "Downloads");
  // HOME points at a temp dir holding Downloads, where exports are written.
  HostProcess host(HostProcess::data_dir_args(dir.path()), {"HOME=" + home.path().string()});
  // A title made of path parts, and content holding a script, a javascript: link and an https
  // link.
  const std::string id = make(host, "../../x", "<script>alert(1)</script> [a](javascript:alert(1)) [b](https://b.example)");
  const auto downloads = home.path() / "Downloads";
  struct Case {
    const char* format;
    const char* name;
  };
  // "../../x" becomes "x", and a second md export gets " (2)" rather than overwriting.
  const Case cases[] = {{"md", "x.md"}, {"md", "x (2).md"}, {"html", "x.html"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host.result("noteExport", {{"id", id}, {"format", row.format}}), Json({{"path", (downloads / row.name).string()}}));
  }
  // The md file is the title as a heading, a blank line, the content and a line end.
  EXPECT_EQ(read_file(downloads / "x.md"), "# ../../x\n\n" + note(host, id)["content"].get<std::string>() + "\n");
  const std::string html = read_file(downloads / "x.html");
  // The html escapes the script tag, drops the javascript: address and keeps the https link.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(html.find("javascript:"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"https://b.example\">b</a>"), std::string::npos);
  // Nothing was written above HOME.
  EXPECT_FALSE(std::filesystem::exists(home.path().parent_path() / "x.md"));
  // Only lowercase md and html are accepted.
  for (const char* format : {"pdf", "../md", "MD"}) EXPECT_FALSE(host.error("noteExport", {{"id", id}, {"format", format}}).empty());
}

// A file name takes at most 255 bytes: a title of 100 three- or four-byte characters is cut to fit, at a
// character's end. A bidi control would make the name show other than it is ("exe.png.md").
TEST(HostNotes, ExportNamesFitAndShowAsWritten) {
  TempDir dir, home;
  const auto downloads = home.path() / "Downloads";
  std::filesystem::create_directory(downloads);
  HostProcess host(HostProcess::data_dir_args(dir.path()), {"HOME=" + home.path().string()});
  auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* why;
    std::string title;
    const char* format;
    std::string name;
  };
  // Names keep 66 three-byte characters (198 bytes; 67 would be 201) and 50 four-byte ones (200
  // bytes), so the stem ends at the last whole character within 200 bytes. The override, isolates
  // and marks are removed from names.
  const Case cases[] = {
      {"100 CJK characters", repeat("\u6F22", 100), "md", repeat("\u6F22", 66) + ".md"},
      {"100 euro signs", repeat("\u20AC", 100), "html", repeat("\u20AC", 66) + ".html"},
      {"100 emoji", repeat("\U0001F600", 100), "md", repeat("\U0001F600", 50) + ".md"},
      {"a right-to-left override", "\u202Egnp.exe", "md", "gnp.exe.md"},
      {"isolates and marks", "\u2067report\u2069\u200F\u061C 2024", "md", "report 2024.md"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.why);
    const std::string id = make(host, row.title, "text");
    const Json reply = host.call("noteExport", {{"id", id}, {"format", row.format}}).message;
    ASSERT_TRUE(reply.contains("result")) << reply;
    EXPECT_EQ(reply["result"], Json({{"path", (downloads / row.name).string()}}));
    EXPECT_TRUE(std::filesystem::is_regular_file(downloads / row.name));
  }
  // The title inside the file is the user's own, as written.
  EXPECT_EQ(read_file(downloads / "gnp.exe.md"), "# \u202Egnp.exe\n\ntext\n");
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostNotes, ChartFenceBecomesAPictureWithEscapedTexts) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // The canvas value is not "#rrggbb" and carries markup; the rest are plain colours.
  const Json colors = {{"accent", "#ff0000"}, {"canvas", "#000000\"/><script>"}, {"text", "#111111"}, {"secondary", "#222222"},
                       {"hairline", "#333333"}, {"backdrop", "#444444"}, {"dark", false}};
  const Json blocks = host.result(
      "notePreview", {{"content", "```chart\ntitle: Sales <b>\nQ1 120, Q2 340, <script>alert(1)</script> 7\n```\n\n```chart\nno numbers\n```"},
                      {"colors", colors}});
  // The chart stays a code block with a picture added: an SVG data URL.
  ASSERT_EQ(blocks[0]["kind"], "code");
  const std::string picture = blocks[0]["picture"];
  const std::string prefix = "data:image/svg+xml;base64,";
  ASSERT_TRUE(picture.starts_with(prefix));
  auto svg = host_side::backup::from_base64(picture.substr(prefix.size()));
  ASSERT_TRUE(svg.has_value());
  // Labels and values appear as text nodes, the script and the title's tag appear escaped, and the
  // accent colour is used.
  for (const char* part : {">Q1<", ">120<", ">Q2<", ">340<", ">7<", "&lt;script&gt;alert(1)&lt;/", "Sales &lt;b&gt;", "#ff0000"})
    EXPECT_NE(svg->find(part), std::string::npos) << part;
  // No raw script tag, and no trace of the bad canvas value.
  EXPECT_EQ(svg->find("<script"), std::string::npos);
  EXPECT_EQ(svg->find("#000000\""), std::string::npos);  // a colour that is not "#rrggbb" is replaced
  // blocks[1] is the blank line. The second chart has no numbers, so it stays plain code with no
  // picture.
  EXPECT_FALSE(blocks[2].contains("picture"));
  EXPECT_EQ(blocks[2]["text"], "no numbers");
}

TEST(HostNotes, ChangesPushOnceAndBadParamsAreRefused) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string id = make(host, "Pushy", "text");
  struct Call {
    const char* method;
    Json params;
    bool pushes;
  };
  // Saving unchanged content pushes nothing. An edit, details, a pin, a note from a known template
  // and the first daily note each push once. Opening an existing link, an unknown template, the
  // second daily call and a list push nothing.
  const Call calls[] = {
      {"noteSave", {{"id", id}, {"title", "Pushy"}, {"content", "text"}, {"force", false}}, false},
      {"noteSave", {{"id", id}, {"title", "Pushy"}, {"content", "more"}, {"force", false}}, true},
      {"noteDetails", {{"id", id}, {"tags", {"a", " A ", "b"}}}, true},
      {"notePin", {{"id", id}, {"on", true}}, true},
      {"noteOpenLink", {{"title", "pushy"}}, false},
      {"noteFromTemplate", {{"id", "meeting"}}, true},
      {"noteFromTemplate", {{"id", "no-such"}}, false},
      {"noteDaily", Json::object(), true},
      {"noteDaily", Json::object(), false},
      {"notesList", {{"sort", "created"}}, false},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(std::string(call.method) + " " + call.params.dump());
    auto reply = host.call(call.method, call.params);
    EXPECT_TRUE(reply.message.contains("result")) << reply.message;
    EXPECT_EQ(push_names(reply.before), call.pushes ? std::vector<std::string>{"notesChanged"} : std::vector<std::string>{});
  }
  // " A " is trimmed and matches "a" ignoring case, so the tags are a and b.
  EXPECT_EQ(note(host, id)["meta"]["tags"], Json({"a", "b"}));
  // PACKING is not in the title it finds, so the search reaches past titles, ignoring case.
  Json templates = host.result("noteTemplates", {{"query", "PACKING"}});
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0]["title"], "Trip checklist");
  EXPECT_EQ(host.result("noteBlockTemplates")["forms"][0]["title"], "Contact");

  // Each is refused with an error string and no push. The cases cover wrong shapes or types, an
  // unknown id, a 501-character title and a 61-character query. They also cover a blank title, a
  // control character as icon, a line of -1, and favourite sent with an empty icon.
  const Call refused[] = {
      {"noteSave", Json::array(), false},
      {"noteSave", {{"id", nullptr}, {"title", 3}, {"content", ""}}, false},
      {"noteSave", {{"id", "gone"}, {"title", "x"}, {"content", ""}}, false},
      {"noteSave", {{"id", nullptr}, {"title", std::string(501, 't')}, {"content", ""}}, false},
      {"noteDetails", {{"id", id}, {"favorite", true}, {"icon", ""}}, false},
      {"noteDetails", {{"id", id}, {"icon", "\x07"}}, false},
      {"noteFlip", {{"id", id}, {"cell", "1,2"}}, false},
      {"noteSubmitForm", {{"id", id}, {"line", -1}, {"answers", Json::array()}}, false},
      {"noteLinkChoices", {{"query", std::string(61, 'q')}, {"id", id}}, false},
      {"noteOpenLink", {{"title", "  "}}, false},
      {"noteGet", {{"id", 7}}, false},
  };
  for (const auto& call : refused) {
    SCOPED_TRACE(std::string(call.method) + " " + call.params.dump());
    auto reply = host.call(call.method, call.params);
    EXPECT_TRUE(reply.message.contains("error") && reply.message["error"].is_string()) << reply.message;
    EXPECT_TRUE(push_names(reply.before).empty());
  }
  // Unlike noteGet given 7, an unknown string id is not an error: it answers null.
  EXPECT_EQ(host.result("noteGet", {{"id", "gone"}}), nullptr);
}

// Code spans count UTF-16 units, as the page slices its strings: "😀" is two, "é" one.
TEST(HostNotes, CodeIsColouredByTone) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  struct Case {
    const char* fence;
    const char* spans;
  };
  // Offsets run over the fence's content in UTF-16 units. "// hi 😀" ends at 6 + 2 = 8, the line
  // break is 8, and "let" is 9 to 12. The string "😀" with its quotes is 17 to 21, so 42 is 23 to
  // 25. In the JSON case "é" is one unit, so the key is 1 to 4; a mermaid fence gets no spans.
  const Case cases[] = {
      {"```js\n// hi 😀\nlet s = \"😀\"; 42\n```",
       R"([{"start":0,"end":8,"tone":"comment"},{"start":9,"end":12,"tone":"keyword"},{"start":17,"end":21,"tone":"string"},
           {"start":23,"end":25,"tone":"number"}])"},
      {"```json\n{\"é\": 1.5, \"b\": \"x\"}\n```",
       R"([{"start":1,"end":4,"tone":"key"},{"start":6,"end":9,"tone":"number"},{"start":11,"end":14,"tone":"key"},
           {"start":16,"end":19,"tone":"string"}])"},
      {"```python\nx = 1 # note\n```", R"([{"start":4,"end":5,"tone":"number"},{"start":6,"end":12,"tone":"comment"}])"},
      {"```mermaid\nflowchart LR\n```", "[]"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.fence);
    const Json blocks = host.result("notePreview", {{"content", row.fence}});
    ASSERT_EQ(blocks[0]["kind"], "code");
    EXPECT_EQ(blocks[0]["spans"], Json::parse(row.spans));
  }
}

}  // namespace
}  // namespace qm::host_test
