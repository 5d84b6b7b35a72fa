// Clips against the real host: capture, repeats, the shell's own writes, and the methods on one clip.
#include <fstream>
#include <map>

#include "host_process.h"

namespace qm::host_test {
namespace {

// The texts of `page` rows, in order.
std::vector<std::string> previews(const Json& rows) {
  std::vector<std::string> texts;
  for (const auto& row : rows) texts.push_back(row["preview"].get<std::string>());
  return texts;
}

Json row_of(HostProcess& host, const std::string& id) {
  for (const auto& row : host.result("page", {{"query", ""}, {"limit", 200}}))
    if (row["id"] == id) return row;
  return nullptr;
}

std::string copy(HostProcess& host, const Json& params) {
  Json answer = host.result("copied", params);
  return answer.value("id", std::string());
}

// A copy of "alpha", then "beta", then "alpha" again. The repeat is expected to return alpha's own
// id, push clipsChanged once, move alpha back to the top and raise its copyCount to 2, while the
// clip count stays at 2.
TEST(HostClips, RepeatedCopyMovesTheClipUpAndCountsIt) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // `call` is used rather than `result` so that the pushes the host sent ahead of its reply
  // (`first.before`) can be checked as well.
  auto first = host.call("copied", {{"text", "alpha"}, {"source", "Firefox"}, {"origin", "Navigator\nfirefox"}});
  EXPECT_EQ(push_names(first.before), std::vector<std::string>{"clipsChanged"});
  const std::string alpha = first.message["result"]["id"];
  copy(host, {{"text", "beta"}});
  auto again = host.call("copied", {{"text", "alpha"}});
  EXPECT_EQ(again.message["result"]["id"], alpha);
  EXPECT_EQ(push_names(again.before), std::vector<std::string>{"clipsChanged"});

  Json rows = host.result("page", {{"query", ""}, {"limit", 200}});
  EXPECT_EQ(previews(rows), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(host.result("count"), 2);
  const Json& row = rows[0];
  EXPECT_EQ(row["copyCount"], 2);
  EXPECT_EQ(row["source"], "Firefox");  // a repeat without a source keeps the first one
  EXPECT_EQ(row["type"], "text");
  // "alpha" is five one-byte letters, so its byte size and its character count are both 5.
  EXPECT_EQ(row["size"], 5);
  EXPECT_EQ(row["chars"], 5);
  EXPECT_EQ(row["pinned"], false);
  EXPECT_EQ(row["labels"], Json::array());
  // The timestamp is expected as a string ending in "Z".
  EXPECT_TRUE(row["ts"].get<std::string>().ends_with("Z")) << row;
  // An unburned clip is expected to carry no "burn" key at all, rather than a false one.
  EXPECT_FALSE(row.contains("burn"));
  // appOrigin hands back the origin recorded with the first copy ("Navigator\nfirefox") when asked
  // by the lower-case name.
  EXPECT_EQ(host.result("appOrigin", {{"name", "firefox"}}), "Navigator\nfirefox");
  // For a name with no recorded origin, the expected answer is the name and its lower-cased form,
  // joined by a newline.
  EXPECT_EQ(host.result("appOrigin", {{"name", "Unknown App"}}), "Unknown App\nunknown app");
  // finish ends the host. Status 0 means it exited cleanly after every call above.
  EXPECT_EQ(host.finish().status, 0);
}

// Each case copies one text and checks the type the host reads from it. The pairs pin the edges:
// 1000 characters stay "text" and 1001 become "long"; 19 newlines plus a letter stay "text" and 20
// become "long". A URL counts only when the trimmed text is nothing but the URL. JSON counts only
// when the text parses.
TEST(HostClips, TypesAreReadFromTheText) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::pair<std::string, std::string> cases[] = {
      {"just words", "text"},
      {"https://example.com/a?b=1", "url"},
      {"  https://example.com/trimmed\n", "url"},
      {"see https://example.com", "text"},
      {R"({"a": [1, 2]})", "json"},
      {"[1, 2, 3]", "json"},
      {"{not json}", "text"},
      {std::string(1000, 'a'), "text"},
      {std::string(1001, 'a'), "long"},
      {std::string(19, '\n') + "x", "text"},
      {std::string(20, '\n') + "x", "long"},
  };
  for (const auto& [text, type] : cases) {
    // Only the first 40 characters go into the trace, so a failure names its case without printing
    // a 1001-character text.
    SCOPED_TRACE(text.substr(0, 40));
    const std::string id = copy(host, {{"text", text}});
    EXPECT_EQ(row_of(host, id)["type"], type);
  }
  // A copy that carries a files list is typed "file". Using it is expected to hand back both the
  // text and the list, so the shell can restore both.
  const std::string files = copy(host, {{"text", "/tmp/a b.txt\n/tmp/c"}, {"files", {"/tmp/a b.txt", "/tmp/c"}}});
  Json row = row_of(host, files);
  EXPECT_EQ(row["type"], "file");
  EXPECT_EQ(row["files"], Json({"/tmp/a b.txt", "/tmp/c"}));
  EXPECT_EQ(host.result("use", {{"id", files}}), Json({{"text", "/tmp/a b.txt\n/tmp/c"}, {"files", {"/tmp/a b.txt", "/tmp/c"}}}));
  EXPECT_EQ(host.finish().status, 0);
}

// One capture scenario: the calls in `before` run first, then `copied` is sent, and `stored` says
// whether that copy should become a clip.
struct CaptureCase {
  const char* name;
  std::vector<std::pair<std::string, Json>> before;  // calls that set the scene
  Json copied;
  bool stored;
};

// Each case gets its own host and directory, so a pause or an exclusion from one case cannot carry
// into the next. The reply is always expected to be an object. Only a stored copy carries an id,
// makes the count 1 and pushes clipsChanged. Excluded apps are matched regardless of case
// ("KeePassXC" against "keepassxc"). An empty text, or a concealed one, is never stored.
TEST(HostClips, CaptureKeepsOnlyWhatItShould) {
  const CaptureCase cases[] = {
      {"a plain copy", {}, {{"text", "keep me"}}, true},
      {"concealed", {}, {{"text", ""}, {"concealed", true}}, false},
      {"concealed even with text", {}, {{"text", "hunter2"}, {"concealed", true}}, false},
      {"paused", {{"setSetting", {{"key", "capturePaused"}, {"value", true}}}}, {{"text", "paused"}}, false},
      {"paused for a while", {{"pauseFor", {{"minutes", 15}}}}, {{"text", "paused"}}, false},
      {"pause lifted", {{"pauseFor", {{"minutes", 15}}}, {"setSetting", {{"key", "capturePaused"}, {"value", false}}}},
       {{"text", "kept"}}, true},
      {"excluded app, any case", {{"setExcludedApps", {{"names", {"KeePassXC"}}}}},
       {{"text", "secret"}, {"source", "keepassxc"}}, false},
      {"another app", {{"setExcludedApps", {{"names", {"KeePassXC"}}}}}, {{"text", "fine"}, {"source", "Gedit"}}, true},
      {"nothing copied", {}, {{"text", ""}}, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    // The answers of the scene-setting calls are ignored; only their effect on later captures
    // matters.
    for (const auto& [method, params] : row.before) host.result(method, params);
    auto reply = host.call("copied", row.copied);
    // If the reply is not an object, the checks that follow would mean nothing, so the case stops
    // here.
    ASSERT_TRUE(reply.message["result"].is_object()) << reply.message;
    EXPECT_EQ(reply.message["result"].contains("id"), row.stored);
    EXPECT_EQ(host.result("count"), row.stored ? 1 : 0);
    EXPECT_EQ(push_names(reply.before), row.stored ? std::vector<std::string>{"clipsChanged"} : std::vector<std::string>{});
    Exit exit = host.finish();
    // The host's log is expected to stay empty, even for copies it refused.
    EXPECT_EQ(exit.log, "");
  }
}

// After `use` or `ownWrite`, a `copied` that carries the same text is expected to be taken as the
// shell's own write. It returns no id, sends no push, leaves the count and copyCount alone and
// does not join the stack. Stack collecting is switched on first so the test can check that echoes
// are kept out of it.
TEST(HostClips, OwnWritesComeBackWithoutCountingOrJoiningTheStack) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string a = copy(host, {{"text", "A"}});
  copy(host, {{"text", "B"}});
  host.result("stackCollect", {{"on", true}});

  struct Echo {
    const char* name;
    std::string method;
    Json params;
    std::string text;  // what the shell then puts on the clipboard
  };
  const Echo echoes[] = {
      {"use", "use", {{"id", a}}, "A"},
      {"use with a replacement text", "use", {{"id", a}, {"text", "A edited"}}, "A edited"},
      {"ownWrite", "ownWrite", {{"text", "restored"}}, "restored"},
      // GTK 3 serves text/plain with CR LF line ends; an owner may also serve CR LF as LF.
      {"a multi-line text back with CR LF", "ownWrite", {{"text", "one\ntwo\nthree"}}, "one\r\ntwo\r\nthree"},
      {"a CR LF text back with LF", "ownWrite", {{"text", "one\r\ntwo\n"}}, "one\ntwo\r\n"},
  };
  for (const auto& echo : echoes) {
    SCOPED_TRACE(echo.name);
    // Each echo first tells the host what the shell is about to write, then reports that text as
    // copied. An id or any push here would mean the echo was counted as a user's copy.
    host.result(echo.method, echo.params);
    auto reply = host.call("copied", {{"text", echo.text}});
    EXPECT_FALSE(reply.message["result"].contains("id")) << reply.message;
    EXPECT_EQ(push_names(reply.before), std::vector<std::string>{});
  }
  // `previous` is expected to be a text, and copying it back counts as another echo of the shell's
  // write.
  const Json restored = host.result("previous");
  ASSERT_TRUE(restored.is_string());
  EXPECT_FALSE(host.result("copied", {{"text", restored}}).contains("id"));
  // After five echoes and the restore, there are still only the two clips, and A's copyCount is
  // still 1 even though "A" came back twice.
  EXPECT_EQ(host.result("count"), 2);
  EXPECT_EQ(row_of(host, a)["copyCount"], 1);
  EXPECT_EQ(host.result("stack")["items"], Json::array());

  // A real copy joins the stack; pasting it from the stack comes back once and is not added again.
  auto joined = host.call("copied", {{"text", "C"}});
  // A real copy made while collecting is on pushes clipsChanged first, then stackChanged.
  EXPECT_EQ(push_names(joined.before), (std::vector<std::string>{"clipsChanged", "stackChanged"}));
  // stackNext hands out "C" with 0 items left. The shell's write of it comes back as an echo, so
  // the stack stays empty.
  EXPECT_EQ(host.result("stackNext"), Json({{"text", "C"}, {"left", 0}}));
  EXPECT_FALSE(host.result("copied", {{"text", "C"}}).contains("id"));
  EXPECT_EQ(host.result("stack")["items"], Json::array());
  // The echo is recognised once: copying the same text again by hand is a copy.
  EXPECT_TRUE(host.result("copied", {{"text", "C"}}).contains("id"));
  // The second, hand-made copy of "C" is collected again as a text item.
  EXPECT_EQ(host.result("stack")["items"], Json::array({{{"text", "C"}, {"type", "text"}}}));

  // Other texts are still copies: only the form of the line ends makes no difference.
  const Json before = host.result("count");
  host.result("ownWrite", {{"text", "one\ntwo"}});
  // An extra empty line changes the text itself, so this is stored as a copy. The pending
  // `ownWrite` is not used up by it.
  EXPECT_TRUE(host.result("copied", {{"text", "one\n\ntwo"}}).contains("id"));
  // A trailing line end is expected to make the text differ from the written one, so it is stored
  // too.
  EXPECT_TRUE(host.result("copied", {{"text", "one\r\ntwo\r\n"}}).contains("id"));
  // This has the same lines as the `ownWrite` text, with CR LF ends. It is expected to match the
  // still-pending echo and be dropped.
  EXPECT_FALSE(host.result("copied", {{"text", "one\r\ntwo"}}).contains("id"));
  EXPECT_EQ(host.result("count"), before.get<int>() + 2);
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostClips, PreviousGivesTheClipboardBeforeTheCurrentOne) {
  TempDir dir;
  {
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    // There is no earlier clipboard before any copy, nor after a single one, so the answer is null
    // both times.
    EXPECT_EQ(host.result("previous"), nullptr);
    copy(host, {{"text", "one"}});
    EXPECT_EQ(host.result("previous"), nullptr);
    copy(host, {{"text", "two"}});
    // After "one" and then "two", the clipboard before the current one is "one". Restoring it
    // makes "one" current, so `previous` flips to "two".
    EXPECT_EQ(host.result("previous"), "one");
    host.result("copied", {{"text", "one"}});  // the restore comes back
    EXPECT_EQ(host.result("previous"), "two");
    host.result("copied", {{"text", "two"}});
    // A concealed copy becomes the clipboard but is never a candidate, so `previous` stays on the
    // last text before it.
    host.result("copied", {{"text", ""}, {"concealed", true}});
    EXPECT_EQ(host.result("previous"), "two");  // a password on the clipboard is never handed back
    EXPECT_EQ(host.finish().status, 0);
  }
  // The second host reopens the same data directory, so only stored clips survive: in-memory state
  // from the first run is gone.
  HostProcess again(HostProcess::data_dir_args(dir.path()));
  EXPECT_EQ(again.result("previous"), "one");  // after a restart: the newest clip is taken as current
  again.result("copied", {{"text", ""}, {"concealed", true}});
  EXPECT_EQ(again.result("previous"), "two");  // ... so it is the text the password went over
  EXPECT_EQ(again.finish().status, 0);
}

// A concealed copy, a file list or a picture on the clipboard is skipped over: `previous` hands back the
// last text copied before it, however many of them came after.
TEST(HostClips, PreviousSkipsConcealedCopiesFilesAndPictures) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // a text to copy, or "<concealed>", "<file>", "<picture>", "<restore>"
    Json previous;
  };
  // Expected results in the table: files and pictures are skipped like concealed copies, but only
  // when a concealed copy follows them. With "a", a file, then "b", `previous` is "a", because the
  // file list is a real clipboard that is stepped past.
  const Case cases[] = {
      {"a concealed copy", {"a", "<concealed>"}, "a"},
      {"two concealed copies", {"a", "<concealed>", "<concealed>"}, "a"},
      {"two concealed copies after two texts", {"a", "b", "<concealed>", "<concealed>"}, "b"},
      {"a picture after two texts", {"a", "b", "<picture>"}, "b"},
      {"a picture before the secret", {"a", "<picture>", "<concealed>"}, "a"},
      {"a picture between secrets", {"a", "<concealed>", "<picture>", "<concealed>"}, "a"},
      {"a file list before the secret", {"a", "<file>", "<concealed>"}, "a"},
      {"a file list between secrets", {"a", "<concealed>", "<file>", "<concealed>"}, "a"},
      {"a file list between texts", {"a", "<file>", "b"}, "a"},
      {"a text after the secret", {"a", "<concealed>", "b"}, "a"},
      {"the restored text is not handed back again", {"a", "b", "<concealed>", "<restore>"}, "a"},
  };
  // Each case starts from an empty directory and a fresh host, so no history is carried over.
  for (const auto& [name, steps, previous] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    // Numbers the picture files so that each picture step in a case writes a file of its own.
    int pictures = 0;
    for (const auto& step : steps) {
      if (step == "<concealed>") {
        host.result("copied", {{"text", ""}, {"concealed", true}});
      } else if (step == "<file>") {
        EXPECT_FALSE(copy(host, {{"text", "/tmp/report.pdf"}, {"files", {"/tmp/report.pdf"}}}).empty());
      } else if (step == "<picture>") {
        // Pictures are written under the data directory's "incoming" folder, named by their number
        // followed by "-1.png".
        const auto path = dir.path() / "incoming" / (std::to_string(++pictures) + "-1.png");
        std::filesystem::create_directories(path.parent_path());
        // The file begins with the eight-byte PNG signature, followed by filler bytes.
        // `copiedPicture` is expected to store it and return an id.
        std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "pixels";
        EXPECT_TRUE(host.result("copiedPicture", {{"path", path.string()}, {"width", 1}, {"height", 1}}).contains("id"));
      } else if (step == "<restore>") {
        // A restore takes `previous` and reports it as copied, the way the shell's write comes
        // back. In the last case this leaves "b" current, so the answer is "a".
        const Json restored = host.result("previous");
        ASSERT_TRUE(restored.is_string());
        host.result("copied", {{"text", restored}});  // the shell's write comes back
      } else {
        EXPECT_FALSE(copy(host, {{"text", step}}).empty());
      }
    }
    EXPECT_EQ(host.result("previous"), previous);
    EXPECT_EQ(host.finish().status, 0);
  }
}

// Each method that changes one clip is expected to push clipsChanged exactly once. Reads
// (`content`, a `use` with a replacement text) change nothing that is stored. An id that matches
// no clip is expected to read as null and to be skipped inside lists.
TEST(HostClips, MethodsOnOneClipChangeItAndPushOnce) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string a = copy(host, {{"text", "first"}});
  const std::string b = copy(host, {{"text", "second"}});
  // An id in the expected form that matches no clip: lookups with it answer null rather than an
  // error.
  const std::string gone = "00000000-0000-4000-8000-000000000000";
  const std::vector<std::string> changed = {"clipsChanged"};

  // Calls a method, requires that the reply is not an error, and returns the names of the pushes
  // that came before the reply.
  auto pushes = [&](std::string_view method, const Json& params) {
    auto reply = host.call(method, params);
    EXPECT_FALSE(reply.message.contains("error")) << method << reply.message;
    return push_names(reply.before);
  };
  EXPECT_EQ(pushes("pin", {{"id", a}, {"on", true}}), changed);
  // Pinning alone does not reorder the page: "second" stays first until pinToTop is set.
  EXPECT_EQ(previews(host.result("page", {{"query", ""}})), (std::vector<std::string>{"second", "first"}));
  host.result("setSetting", {{"key", "pinToTop"}, {"value", true}});
  EXPECT_EQ(previews(host.result("page", {{"query", ""}})), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(row_of(host, a)["pinned"], true);

  EXPECT_EQ(host.result("content", {{"id", a}}), "first");
  EXPECT_EQ(host.result("content", {{"id", gone}}), nullptr);
  EXPECT_EQ(host.result("use", {{"id", gone}}), nullptr);
  // A replacement text is handed back only for this one use. The following `content` still reads
  // "first", so nothing was saved.
  EXPECT_EQ(host.result("use", {{"id", a}, {"text", "just this once"}}), Json({{"text", "just this once"}}));
  EXPECT_EQ(host.result("content", {{"id", a}}), "first");

  host.result("setSetting", {{"key", "mergeSeparator"}, {"value", "custom"}});
  // The stored value holds a backslash-n and a backslash-t. `useMany` is expected to turn them
  // into a newline and a tab, and to join the clips in the order given while skipping the unknown
  // id: "second", the separator, then "first".
  host.result("setSetting", {{"key", "mergeCustomSeparator"}, {"value", "\\n--\\t"}});
  EXPECT_EQ(host.result("useMany", {{"ids", {b, gone, a}}}), Json({{"text", "second\n--\tfirst"}}));
  // When no id matches, `useMany` answers null rather than an empty text.
  EXPECT_EQ(host.result("useMany", {{"ids", {gone}}}), nullptr);

  // Replacing the text also re-reads its type: the https text becomes "url". Search then finds the
  // new text and no longer finds "second".
  EXPECT_EQ(pushes("replaceClipText", {{"id", b}, {"text", "https://example.org"}}), changed);
  EXPECT_EQ(row_of(host, b)["type"], "url");
  EXPECT_EQ(host.result("page", {{"query", "example.org"}}).size(), 1u);
  EXPECT_EQ(host.result("page", {{"query", "second"}}).size(), 0u);

  EXPECT_EQ(pushes("setBurn", {{"id", b}, {"on", true}}), changed);
  EXPECT_EQ(row_of(host, b)["burn"], true);
  // A burn clip is handed back once and then removed, so `row_of` no longer finds it.
  EXPECT_EQ(host.result("use", {{"id", b}}), Json({{"text", "https://example.org"}}));
  EXPECT_EQ(row_of(host, b), nullptr);  // burned after one paste

  // One real id and one unknown id give a single push. After this, both clips are gone ("second"
  // was burned). Deleting only unknown ids pushes nothing.
  EXPECT_EQ(pushes("delete", {{"ids", {a, gone}}, {"byHand", true}}), changed);
  EXPECT_EQ(host.result("count"), 0);
  EXPECT_EQ(pushes("delete", {{"ids", {gone}}, {"byHand", true}}), std::vector<std::string>{});

  // Unlike `content` and `use`, these must answer with an error. The cases are: an unknown id for
  // `pin` or `replaceClipText`; a path-like id; a non-boolean "on"; a numeric id; ids given as a
  // string or as numbers; and an array in place of params.
  const std::pair<std::string, Json> refused[] = {
      {"pin", {{"id", gone}, {"on", true}}},
      {"pin", {{"id", "../../etc/passwd"}, {"on", true}}},
      {"pin", {{"id", a}, {"on", "yes"}}},
      {"replaceClipText", {{"id", gone}, {"text", "x"}}},
      {"use", {{"id", 5}}},
      {"useMany", {{"ids", "a"}}},
      {"delete", {{"ids", {1, 2}}}},
      {"content", Json::array()},
  };
  for (const auto& [method, params] : refused) {
    // The trace names both the method and its params, since one method appears in several cases.
    SCOPED_TRACE(method + " " + dump_json(params));
    EXPECT_FALSE(host.error(method, params).empty());
  }
  EXPECT_EQ(host.finish().status, 0);
}

// Six identical copies are expected to produce exactly one nudge push across all the replies.
// `takeNudge` hands back a snippet offer with count 5, named by the text's first line. A second
// take answers null, so taking it uses it up.
TEST(HostClips, ACopyRepeatedFiveTimesIsOfferedAsASnippetOnce) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  std::vector<std::string> pushes;
  for (int i = 0; i < 6; ++i) {
    auto reply = host.call("copied", {{"text", "Kind regards,\nAnna"}});
    auto names = push_names(reply.before);
    // Gathers the push names from all six replies into one list, so the count of nudges covers the
    // whole run.
    pushes.insert(pushes.end(), names.begin(), names.end());
  }
  EXPECT_EQ(std::ranges::count(pushes, "nudge"), 1);
  EXPECT_EQ(host.result("takeNudge"),
            Json({{"kind", "snippet"}, {"count", 5}, {"name", "Kind regards,"}, {"body", "Kind regards,\nAnna"}}));
  EXPECT_EQ(host.result("takeNudge"), nullptr);
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostClips, PeekAndCompareDescribeClips) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string link = copy(host, {{"text", "https://shop.example.com/cart?utm_source=mail&id=7"}, {"source", "Firefox"}});
  Json peek = host.result("peek", {{"id", link}});
  // The link is expected to split into host, path, a secure flag and its query parameters in their
  // order. utm_source is flagged as tracking and id is not.
  EXPECT_EQ(peek["link"], Json({{"host", "shop.example.com"},
                                {"path", "/cart"},
                                {"secure", true},
                                {"params", {{{"key", "utm_source"}, {"value", "mail"}, {"tracking", true}},
                                            {{"key", "id"}, {"value", "7"}, {"tracking", false}}}}}));
  std::map<std::string, std::string> facts;
  // The facts arrive as a list of label and value pairs. A map lets the checks ignore their order.
  for (const auto& fact : peek["facts"]) facts[fact["label"]] = fact["value"];
  EXPECT_EQ(facts["From"], "Firefox");
  EXPECT_EQ(facts["Type"], "Link");
  EXPECT_EQ(facts["Characters"], "50");
  EXPECT_EQ(facts["Site"], "shop.example.com");

  const std::string a = copy(host, {{"text", R"({"b": 1, "a": [1, 2]})"}});
  const std::string b = copy(host, {{"text", R"({"a": [1, 3], "b": 1})"}});
  // The pretty form is expected with keys sorted ("b" then "a" becomes "a" then "b"), a two-space
  // indent and each array element on its own line.
  EXPECT_EQ(host.result("peek", {{"id", a}})["pretty"], "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1\n}");
  // Two JSON clips whose keys differ only in order are compared through their pretty forms. So the
  // only changed lines are the array element 2 becoming 3, at its four-space indent: removed
  // first, then added.
  Json compared = host.result("compare", {{"ids", {a, b}}});
  EXPECT_EQ(compared["json"], true);
  Json changed = Json::array();
  for (const auto& line : compared["lines"])
    if (line["kind"] != "same") changed.push_back(line);
  EXPECT_EQ(changed, Json({{{"kind", "removed"}, {"text", "    2"}}, {{"kind", "added"}, {"text", "    3"}}}));

  const std::string one = copy(host, {{"text", "one\ntwo\nthree"}});
  const std::string two = copy(host, {{"text", "one\n2\nthree"}});
  // Plain texts are compared line by line, with the removed line listed before the line added in
  // its place.
  EXPECT_EQ(host.result("compare", {{"ids", {one, two}}}),
            Json({{"lines", {{{"kind", "same"}, {"text", "one"}}, {{"kind", "removed"}, {"text", "two"}},
                             {{"kind", "added"}, {"text", "2"}}, {{"kind", "same"}, {"text", "three"}}}},
                  {"json", false}}));
  // An unknown second id gives null, but a single id is refused with an error.
  EXPECT_EQ(host.result("compare", {{"ids", {one, "00000000-0000-4000-8000-000000000000"}}}), nullptr);
  EXPECT_FALSE(host.error("compare", {{"ids", {one}}}).empty());
  EXPECT_EQ(host.result("peek", {{"id", "00000000-0000-4000-8000-000000000000"}}), nullptr);
  EXPECT_EQ(host.finish().status, 0);
}

// Peek sends at most 100,000 characters (code points) of a clip and marks what it cut with the shown
// and whole counts; an indented JSON form past that is not sent, the text is.
TEST(HostClips, PeekSendsAtMostItsLimitAndMarksWhatItCut) {
  // Builds a text by joining `piece` to itself `times` times.
  auto repeated = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    std::int64_t shown;  // code points sent
    std::int64_t whole;  // code points in the clip
  };
  const Case cases[] = {
      {"exactly the limit", repeated("a", 100'000), 100'000, 100'000},
      {"one past the limit", repeated("a", 100'001), 100'000, 100'001},
      {"120,000 letters of two and three bytes", repeated("\u00E9\u65E5", 60'000), 100'000, 120'000},
  };
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = copy(host, {{"text", c.text}});
    const Json peek = host.result("peek", {{"id", id}});
    const std::string text = peek["text"];
    // The sent text must be a prefix of the clip, so the cut falls on a code point boundary and
    // never splits a letter.
    EXPECT_TRUE(c.text.starts_with(text));
    // Counts the bytes that are not UTF-8 continuation bytes (those with top bits 10). That is one
    // per code point.
    EXPECT_EQ(std::ranges::count_if(text, [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }),
              c.shown);
    // The cut marker is expected only when something was cut. Otherwise the key is absent, which
    // `value` turns into null.
    const Json cut = c.whole > c.shown ? Json{{"shown", c.shown}, {"total", c.whole}} : Json(nullptr);
    EXPECT_EQ(peek.value("cut", Json(nullptr)), cut);
    std::map<std::string, std::string> facts;
    for (const auto& fact : peek["facts"]) facts[fact["label"]] = fact["value"];
    // The Characters fact counts the whole clip, not the part that was sent.
    EXPECT_EQ(facts["Characters"], std::to_string(c.whole));
  }

  // 60,001 characters of JSON whose indented form is some 150,000: whole, as written.
  const std::string list = "[" + repeated("1,", 30'000) + "1]";
  const Json peek = host.result("peek", {{"id", copy(host, {{"text", list}})}});
  EXPECT_TRUE(peek["text"] == list);
  EXPECT_TRUE(peek["pretty"].is_null()) << "sent an indented form of " << dump_json(peek["pretty"]).size() << " bytes";
  EXPECT_FALSE(peek.contains("cut"));
  EXPECT_TRUE(std::ranges::count(peek["facts"], Json({{"label", "JSON"}, {"value", "Valid"}})) == 1) << peek["facts"];
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
