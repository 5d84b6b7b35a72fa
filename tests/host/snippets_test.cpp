// Snippets, their fill-in fields, keywords and snippet files against the real host.
#include <fstream>
#include <map>
#include <sstream>

#include "host_process.h"

namespace qm::host_test {
namespace {

// Encodes in standard Base64 with '=' padding; each group of 3 bytes becomes 4 digits, e.g. "M"
// (0x4D) gives chunk 0x4D0000, digits 19 and 16, so "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char keeps bytes at or above 0x80, such as UTF-8 letters, from being
    // sign-extended into the upper bits.
    std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(chunk >> 18) & 63];
    out += kDigits[(chunk >> 12) & 63];
    // A missing second or third byte was left as zero in the chunk, and its digit is written as
    // '=' instead.
    out += i + 1 < bytes.size() ? kDigits[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[chunk & 63] : '=';
  }
  return out;
}

// Reads the whole file in binary mode, so CR LF pairs and other bytes stay exactly as stored for
// Base64 and searches.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every snippet as {name, keyword, group, body}, in listing order.
Json all_snippets(HostProcess& host) {
  // An empty query lists every section, and each row is fetched in full by id, so the list holds
  // complete snippets in section-then-row order.
  Json list = Json::array();
  for (const auto& section : host.result("snippets", {{"query", ""}}))
    for (const auto& row : section["rows"]) list.push_back(host.result("snippet", {{"id", row["id"]}}));
  return list;
}

// Saves through saveSnippet and checks that exactly one keywordsChanged push arrived before the
// reply.
std::string save(HostProcess& host, const Json& snippet) {
  auto saved = host.call("saveSnippet", snippet);
  EXPECT_EQ(push_names(saved.before), std::vector<std::string>{"keywordsChanged"}) << snippet;
  // A refused save answers with a problem and no id, so this gives an empty string instead of
  // throwing.
  return saved.message["result"].value("id", std::string());
}

// Keywords must be unique across snippets; refused saves send no push, and edits keep their id.
TEST(HostSnippets, SaveEditDeleteKeepKeywordsUnique) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string brb = save(host, {{"name", "Be right back"}, {"keyword", "brb"}, {"group", ""}, {"body", "be right back"}});
  const std::string sig = save(host, {{"name", "Signature"}, {"keyword", "x;sig"}, {"group", "Mail"}, {"body", "Regards,\nAnn"}});
  save(host, {{"name", "Hello"}, {"keyword", "привет"}, {"group", "Mail"}, {"body", "Здравствуйте"}});
  // Keywords are listed in save order; here the all-letter keywords wait for a delimiter and
  // "x;sig" does not.
  EXPECT_EQ(host.result("keywords"), Json::parse(R"([
    {"id": ")" + brb + R"(", "keyword": "brb", "waitsForDelimiter": true},
    {"id": ")" + sig + R"(", "keyword": "x;sig", "waitsForDelimiter": false},
    {"id": ")" + host.result("snippets", {{"query", "hello"}})[0]["rows"][0]["id"].get<std::string>() +
                                                    R"(", "keyword": "привет", "waitsForDelimiter": true}])"));
  // "regards" matches the Signature by its body; the preview is only the body's first line.
  Json sections = host.result("snippets", {{"query", "regards"}});
  EXPECT_EQ(sections, Json::parse(R"([{"group": "Mail", "rows": [{"id": ")" + sig +
                                  R"(", "name": "Signature", "keyword": "x;sig", "preview": "Regards,", "copyCount": 0}]}])"));

  struct Refused {
    const char* why;
    Json params;
    const char* problem;
  };
  // Each row's params are expected to be answered with just {problem}; "no name" has a name of
  // spaces only, and 49 characters is a keyword too long.
  const Refused refused[] = {
      {"taken by another", {{"name", "Other"}, {"keyword", "brb"}, {"group", ""}, {"body", "x"}}, "keywordTaken"},
      {"taken when edited onto", {{"id", sig}, {"name", "S"}, {"keyword", "brb"}, {"group", ""}, {"body", "x"}}, "keywordTaken"},
      {"no name", {{"name", "  "}, {"keyword", ""}, {"group", ""}, {"body", "text"}}, "empty"},
      {"no text", {{"name", "Name"}, {"keyword", "nt"}, {"group", ""}, {"body", " \n "}}, "empty"},
      {"keyword too long", {{"name", "N"}, {"keyword", std::string(49, 'k')}, {"group", ""}, {"body", "x"}}, "keywordTooLong"},
      {"keyword with a space", {{"name", "N"}, {"keyword", "a b"}, {"group", ""}, {"body", "x"}}, "keywordSpaces"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.why);
    auto reply = host.call("saveSnippet", row.params);
    EXPECT_EQ(reply.message["result"], Json({{"problem", row.problem}}));
    // A refused save changes no keyword, so no push may come before its answer.
    EXPECT_TRUE(push_names(reply.before).empty());
  }
  // Editing keeps its own keyword and may change it.
  EXPECT_EQ(save(host, {{"id", brb}, {"name", "BRB"}, {"keyword", "brb"}, {"group", ""}, {"body", "be right back!"}}), brb);
  EXPECT_EQ(save(host, {{"id", brb}, {"name", "BRB"}, {"keyword", ";b"}, {"group", ""}, {"body", "be right back!"}}), brb);
  EXPECT_EQ(host.result("snippet", {{"id", brb}}),
            Json({{"name", "BRB"}, {"keyword", ";b"}, {"group", ""}, {"body", "be right back!"}}));

  // Deleting removes the keyword too, so the host pushes keywordsChanged and two keywords remain.
  auto deleted = host.call("deleteSnippet", {{"id", brb}});
  EXPECT_EQ(push_names(deleted.before), std::vector<std::string>{"keywordsChanged"});
  EXPECT_EQ(host.result("snippet", {{"id", brb}}), nullptr);
  EXPECT_EQ(host.result("keywords").size(), 2u);
  // Starting a deleted snippet is answered with a reason instead of fields.
  EXPECT_EQ(host.result("startSnippet", {{"id", brb}}), Json({{"unusable", "missing"}}));
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostSnippets, FieldsOfEveryKindAreAskedAndFilledIn) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string id = save(
      host, {{"name", "All kinds"}, {"keyword", ""}, {"group", ""},
             {"body", "Hi {Name}, {Greeting=hello}! {multiline:Notes=none}|{toggle:PS=on|P.S. bye}|{toggle:Flag}|"
                      "{choice:Size=small, large}|{date:Due=DD.MM.YYYY}|{Name}|{{literal}}|{ open"}});
  // Fields come in order of first appearance; the repeated {Name} is asked once, and neither
  // "{{literal}}" nor the unclosed "{ open" is a field.
  Json start = host.result("startSnippet", {{"id", id}});
  ASSERT_TRUE(start["fields"].is_array());
  // Due defaults to a date in DD.MM.YYYY that depends on the day of the run, so only its length is
  // checked before it is spliced into the expected answer.
  const std::string due = start["answers"].value("Due", std::string());
  EXPECT_EQ(due.size(), 10u);
  EXPECT_EQ(start, Json::parse(R"({"fields": [
      {"name": "Name", "defaultValue": "", "kind": "text"},
      {"name": "Greeting", "defaultValue": "hello", "kind": "text"},
      {"name": "Notes", "defaultValue": "none", "kind": "multiline"},
      {"name": "PS", "defaultValue": "on", "kind": "toggle"},
      {"name": "Flag", "defaultValue": "", "kind": "toggle"},
      {"name": "Size", "defaultValue": "small", "kind": "choice", "options": ["small", "large"]},
      {"name": "Due", "defaultValue": ")" + due + R"(", "kind": "date", "format": "DD.MM.YYYY"}],
    "answers": {"Name": "", "Greeting": "hello", "Notes": "none", "PS": "on", "Flag": "", "Size": "small",
                "Due": ")" + due + R"("},
    "readsClipboard": false})"));

  struct Case {
    const char* why;
    Json answers;
    std::string text;
  };
  // With no answers, the PS toggle is on and gives its text, Flag is off and gives nothing, Size
  // takes its first option, "{{literal}}" becomes "{literal}", and "{ open" stays as written.
  const Case cases[] = {
      {"defaults", Json::object(), "Hi , hello! none|P.S. bye||small|" + due + "||{literal}|{ open"},
      {"answered", {{"Name", "Ann"}, {"PS", ""}, {"Flag", "true"}, {"Size", "large"}, {"Notes", "a\nb"}, {"Due", "1.2.2027"}},
       "Hi Ann, hello! a\nb||Flag|large|1.2.2027|Ann|{literal}|{ open"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(host.result("expandSnippet", {{"id", id}, {"answers", row.answers}, {"clipboard", ""}}), row.text);
  }
  // useSnippet gives the same text wrapped in {text} and counts one use, which expandSnippet did
  // not.
  EXPECT_EQ(host.result("useSnippet", {{"id", id}, {"answers", cases[1].answers}, {"clipboard", ""}}),
            Json({{"text", cases[1].text}}));
  EXPECT_EQ(host.result("snippets", {{"query", ""}})[0]["rows"][0]["copyCount"], 1);
  // The text handed out for the clipboard comes back through the watch: not a new clip.
  EXPECT_FALSE(host.result("copied", {{"text", cases[1].text}}).contains("id"));
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostSnippets, KeywordsExpandWithoutKeepingOrLoggingTheClipboard) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string quote = save(host, {{"name", "Quote"}, {"keyword", ";q"}, {"group", ""}, {"body", "> {clipboard}"}});
  const std::string ask = save(host, {{"name", "Ask"}, {"keyword", ";a"}, {"group", ""}, {"body", "Dear {Name}"}});
  // The {clipboard} placeholder is reported so the caller knows to send the clipboard.
  EXPECT_EQ(host.result("startSnippet", {{"id", quote}})["readsClipboard"], true);
  const std::string marker = "zebra-marker-31337";
  EXPECT_EQ(host.result("expandKeyword", {{"id", quote}, {"clipboard", marker}}), Json({{"text", "> " + marker}}));
  // A snippet with a field to fill in is not expanded by keyword; the answer only says fields are
  // needed.
  EXPECT_EQ(host.result("expandKeyword", {{"id", ask}, {"clipboard", marker}}), Json({{"fields", true}}));
  // Each failing call carries the marker, so the log check at the end also covers the error paths.
  EXPECT_FALSE(host.error("expandKeyword", {{"id", "no-such-snippet"}, {"clipboard", marker}}).empty());
  EXPECT_FALSE(host.error("expandKeyword", {{"id", quote}, {"clipboard", 7}, {"note", marker}}).empty());
  EXPECT_FALSE(host.error("useSnippet", {{"id", marker}, {"answers", {{"x", marker}}}, {"clipboard", marker}}).empty());
  // A concealed copy on the clipboard is never put into a snippet, whatever the caller sent.
  host.result("copied", {{"concealed", true}});
  // expandKeyword and useSnippet both give {text} with an empty clipboard part.
  for (const char* method : {"expandKeyword", "useSnippet"})
    EXPECT_EQ(host.result(method, {{"id", quote}, {"clipboard", "hunter2-secret"}, {"answers", Json::object()}}),
              Json({{"text", "> "}}))
        << method;
  // expandSnippet gives a bare string, but it is just as empty where the clipboard goes.
  EXPECT_EQ(host.result("expandSnippet", {{"id", quote}, {"clipboard", "hunter2-secret"}, {"answers", Json::object()}}), "> ");
  // A plain copy ends the concealed state, so the sent clipboard is used again.
  host.result("copied", {{"text", "plain"}});
  EXPECT_EQ(host.result("expandKeyword", {{"id", quote}, {"clipboard", "plain"}}), Json({{"text", "> plain"}}));
  // Four uses are counted: the first expansion, the two in the loop and the last one;
  // expandSnippet and the failed calls add none.
  EXPECT_EQ(host.result("snippets", {{"query", "quote"}})[0]["rows"][0]["copyCount"], 4);

  Exit exit = host.finish();
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.log.find(marker), std::string::npos) << exit.log;
  // The marker and the secret must appear in no file under the data folder and not in the log.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = read_file(entry.path());
    EXPECT_EQ(bytes.find(marker), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find("hunter2-secret"), std::string::npos) << entry.path();
  }
}

TEST(HostSnippets, ExportedFileImportsEqualIntoAFreshDataFolder) {
  TempDir home;
  std::filesystem::create_directory(home.path() / "Downloads");
  // HOME points at a temporary folder with a Downloads folder, which is where the export is
  // expected to land.
  const std::vector<std::string> env{"HOME=" + home.path().string()};
  TempDir first_dir;
  Json kept;
  std::string path;
  {
    HostProcess host(HostProcess::data_dir_args(first_dir.path()), env);
    // With nothing saved, the export writes no file and answers with an empty path.
    EXPECT_EQ(host.result("exportSnippetFile"), Json({{"path", ""}, {"count", 0}}));
    save(host, {{"name", "Signature"}, {"keyword", ";sig"}, {"group", "Mail"}, {"body", "Regards,\n{Name=Ann}"}});
    save(host, {{"name", "Braces"}, {"keyword", ""}, {"group", ""}, {"body", "{{not a field}} ünïcödé"}});
    auto added = host.result("addSnippetTemplate", {{"id", "everyday-meeting"}});
    EXPECT_EQ(added, Json({{"name", "Meeting notes"}, {"keyword", ";meet"}}));
    // Adding the template again keeps the name but leaves the keyword empty, because ";meet" is
    // already taken.
    EXPECT_EQ(host.result("addSnippetTemplate", {{"id", "everyday-meeting"}}), Json({{"name", "Meeting notes"}, {"keyword", ""}}));
    EXPECT_EQ(host.result("addSnippetTemplate", {{"id", "nope"}}), nullptr);
    // The snapshot is taken before the export, to compare against the import into the second
    // folder.
    kept = all_snippets(host);
    Json exported = host.result("exportSnippetFile");
    EXPECT_EQ(exported["count"], 4);
    path = exported["path"].get<std::string>();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), home.path() / "Downloads");
    // The first host ends at the end of this block, before the second one starts on a fresh data
    // folder.
    EXPECT_EQ(host.finish().status, 0);
  }
  ASSERT_EQ(kept.size(), 4u);
  // The exported file's bytes go into the request as Base64.
  const std::string data = base64(read_file(path));
  TempDir second_dir;
  HostProcess host(HostProcess::data_dir_args(second_dir.path()), env);
  // The upper-case ".JSON" name is accepted, and the import sends a single keywordsChanged push.
  auto imported = host.call("importSnippetFile", {{"source", "quillMoor"}, {"name", "snippets.JSON"}, {"data", data}});
  EXPECT_EQ(imported.message["result"], Json({{"added", 4}, {"scripts", 0}}));
  EXPECT_EQ(push_names(imported.before), std::vector<std::string>{"keywordsChanged"});
  // Every snippet comes back with equal fields, and in the same listing order.
  EXPECT_EQ(all_snippets(host), kept);
  // The same file again adds nothing.
  EXPECT_EQ(host.result("importSnippetFile", {{"source", "quillMoor"}, {"name", "s.json"}, {"data", data}}),
            Json({{"added", 0}, {"scripts", 0}}));
  EXPECT_EQ(host.finish().status, 0);
}

// A quillMoor snippet file of `count` snippets, "<prefix> <n>" with the keyword ";<prefix><n>", in Base64.
std::string snippet_file(const std::string& prefix, int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i)
    list.push_back({{"name", prefix + " " + std::to_string(i)}, {"keyword", ";" + prefix + std::to_string(i)},
                    {"group", "Imported"}, {"body", prefix + " text number " + std::to_string(i)}});
  // E.g. prefix "Kept" and i = 3 give name "Kept 3", keyword ";Kept3" and body "Kept text number
  // 3".
  return base64(dump_json({{"format", "quillmoor-snippets"}, {"version", 1}, {"snippets", list}}));
}

// Comparing a large file with many kept snippets is no work for the worker, and the import writes in
// short transactions: copies made all through it, sent as the shell sends them (dropped once the shell
// has stopped waiting, 9 s after sending), are each stored.
TEST(HostSnippets, CopiesMadeAllThroughALargeImportAreStored) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // 10000 snippets are stored first, so the second import has many kept snippets to compare with.
  const Json kept = {{"source", "quillMoor"}, {"name", "kept.json"}, {"data", snippet_file("Kept", 10000)}};
  EXPECT_EQ(host.result("importSnippetFile", kept), Json({{"added", 10000}, {"scripts", 0}}));

  // The import uses id 1 and copy n uses id kImport + n, so each reply can be matched to its
  // request.
  constexpr std::uint64_t kImport = 1;
  // The import is sent without waiting for its answer, so copies can be sent while it runs.
  host.send(request_line(kImport, "importSnippetFile",
                         {{"source", "quillMoor"}, {"name", "new.json"}, {"data", snippet_file("New", 10000)}}));
  std::map<std::uint64_t, Json> replies;
  std::uint64_t copies = 0;
  auto copy = [&] {
    ++copies;
    // expires is in milliseconds since the epoch, 9 s after sending, the point at which the shell
    // would drop the request.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    host.send(dump_json({{"id", kImport + copies},
                         {"method", "copied"},
                         {"params", {{"text", "copied meanwhile " + std::to_string(copies)}}},
                         {"expires", now + 9'000}}));
  };
  // One copy every 100 ms until the import has answered, and one after it.
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  copy();
  // Reads lines for up to 100 ms and keeps the ones with an id, skipping pushes, then sends the
  // next copy; the copy after the import's reply is the one sent after it.
  while (!replies.contains(kImport) && Clock::now() < deadline) {
    const auto next = Clock::now() + std::chrono::milliseconds(100);
    while (auto line = host.read_line(next))
      if (line->contains("id")) replies[(*line)["id"].get<std::uint64_t>()] = *line;
    copy();
  }
  // Waits until the import and every copy are answered, or until the deadline.
  while (replies.size() < copies + 1) {
    auto line = host.read_line(deadline);
    if (!line) break;
    if (line->contains("id")) replies[(*line)["id"].get<std::uint64_t>()] = *line;
  }
  ASSERT_EQ(replies.size(), copies + 1);
  EXPECT_EQ(replies[kImport]["result"], Json({{"added", 10000}, {"scripts", 0}}));
  std::vector<Json> refused;
  // A copy counts as refused if its reply has no result or its result has no id.
  for (std::uint64_t n = 1; n <= copies; ++n)
    if (!replies[kImport + n].contains("result") || !replies[kImport + n]["result"].contains("id"))
      refused.push_back(replies[kImport + n]);
  EXPECT_EQ(refused, std::vector<Json>{}) << "of " << copies << " copies";
  EXPECT_EQ(host.result("page", {{"query", "copied meanwhile"}, {"limit", 1000}}).size(), copies);
  // The two files use different prefixes, so all 20000 keywords are distinct and all are kept.
  EXPECT_EQ(host.result("keywords").size(), 20000u);
  // What was kept before is still told apart from what is new.
  EXPECT_EQ(host.result("importSnippetFile", kept), Json({{"added", 0}, {"scripts", 0}}));
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostSnippets, EachImportSourceIsRead) {
  const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>name</key><string>Work</string>
  <key>snippetsTE2</key><array>
    <dict><key>abbreviation</key><string>;addr</string><key>label</key><string>Address</string>
      <key>plainText</key><string>Dear %filltext:name=Who:default=you%, see {x} &amp; %clipboard</string>
      <key>snippetType</key><integer>0</integer></dict>
    <dict><key>abbreviation</key><string>;up</string><key>label</key><string>Uptime</string>
      <key>plainText</key><string>uptime</string><key>snippetType</key><integer>3</integer></dict>
  </array></dict></plist>)";
  struct Case {
    const char* source;
    const char* name;
    std::string data;
    Json added;   // the importSnippetFile answer
    Json listed;  // every snippet afterwards
  };
  // In the plist case %filltext% becomes a field with a default, "{x}" is escaped, "&amp;" is
  // decoded, and snippetType 3 counts as a script.
  const Case cases[] = {
      {"textExpander", "Work.textexpander", plist, {{"added", 2}, {"scripts", 1}},
       Json::parse(R"([{"name": "Address", "keyword": ";addr", "group": "Work",
                        "body": "Dear {Who=you}, see {{x}} & {clipboard}"},
                       {"name": "Uptime", "keyword": ";up", "group": "Work", "body": "uptime"}])")},
      {"textExpander", "group.csv", "abbreviation,content,label\r\n;hi,\"Hi, %filltext:name=N%\",Greeting\r\n", {{"added", 1}, {"scripts", 0}},
       Json::parse(R"([{"name": "Greeting", "keyword": ";hi", "group": "", "body": "Hi, {N}"}])")},
      {"aText", "atext.csv", "\xEF\xBB\xBF;ml,\"two\nlines, \"\"quoted\"\" {x}\"\nnb,no name\n", {{"added", 2}, {"scripts", 0}},
       Json::parse(R"([{"name": ";ml", "keyword": ";ml", "group": "", "body": "two\nlines, \"quoted\" {{x}}"},
                       {"name": "nb", "keyword": "nb", "group": "", "body": "no name"}])")},
      {"raycast", "snippets.json",
       R"([{"name": "Reply", "keyword": "!re", "text": "Re: {argument name=\"Topic\" default=\"it\"}{cursor} {clipboard} {uuid}"},
           {"name": "Bare", "text": "bare"}])",
       {{"added", 2}, {"scripts", 0}},
       Json::parse(R"([{"name": "Bare", "keyword": "", "group": "", "body": "bare"},
                       {"name": "Reply", "keyword": "!re", "group": "", "body": "Re: {Topic=it} {clipboard} {{uuid}}"}])")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Each source gets a fresh data folder, so the listing holds only that file's snippets.
    TempDir dir;
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    EXPECT_EQ(host.result("importSnippetFile", {{"source", row.source}, {"name", row.name}, {"data", base64(row.data)}}),
              row.added);
    EXPECT_EQ(all_snippets(host), row.listed);
    // Only the plist case has a script; its snippet is stored but its keyword is left out.
    if (row.added["scripts"] == 1) {
      // A script snippet is kept but never run or offered to the expansion engine.
      Json keywords = host.result("keywords");
      ASSERT_EQ(keywords.size(), 1u);
      EXPECT_EQ(keywords[0]["keyword"], ";addr");
      // The loop over sections finds the stored Uptime script.
      for (const auto& section : host.result("snippets", {{"query", "uptime"}})) {
        const Json id = section["rows"][0]["id"];
        EXPECT_EQ(host.result("startSnippet", {{"id", id}}), Json({{"unusable", "script"}}));
        EXPECT_FALSE(host.error("useSnippet", {{"id", id}, {"answers", Json::object()}, {"clipboard", ""}}).empty());
      }
    }
    EXPECT_EQ(host.finish().status, 0);
  }
}

TEST(HostSnippets, HostileOrBadFilesAreUnreadable) {
  // Three levels of nested entities expand a 10-character text a thousandfold.
  const std::string bomb = R"(<?xml version="1.0"?>
<!DOCTYPE plist [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>
<plist><array><dict><key>abbreviation</key><string>;b</string><key>plainText</key><string>&c;</string></dict></array></plist>)";
  const std::string external = R"(<?xml version="1.0"?>
<!DOCTYPE plist [<!ENTITY secret SYSTEM "file:///etc/hostname">]>
<plist><array><dict><key>abbreviation</key><string>;x</string><key>plainText</key><string>&secret;</string></dict></array></plist>)";
  const std::string undeclared = R"(<plist><array><dict><key>plainText</key><string>&secret;</string></dict></array></plist>)";
  struct Case {
    const char* why;
    const char* source;
    std::string name;
    std::string data;  // Base64
  };
  const Case cases[] = {
      {"entity bomb", "textExpander", "bomb.xml", base64(bomb)},
      {"external entity", "textExpander", "ext.plist", base64(external)},
      {"undeclared entity", "textExpander", "u.plist", base64(undeclared)},
      {"a name that is a path", "quillMoor", "../../x", base64(R"({"format": "quillmoor-snippets", "snippets": [{"name": "n", "body": "b"}]})")},
      {"a type the source does not take", "aText", "a.json", base64("kw,text\n")},
      {"not this app's file", "quillMoor", "other.json", base64(R"({"snippets": [{"name": "n", "body": "b"}]})")},
      {"not JSON", "raycast", "r.json", base64("[{")},
      {"a quote left open", "aText", "a.csv", base64("kw,\"open\n")},
      {"a binary property list", "textExpander", "b.plist", base64(std::string("bplist00\x01\x02", 10))},
      {"not Base64", "raycast", "r.json", "@@@@"},
      {"no snippet in it", "raycast", "r.json", base64("[]")},
      {"too large", "aText", "big.csv", std::string(12 * 1024 * 1024, 'A')},
  };
  TempDir dir;
  // The data folder sits two levels down, so "../../x" taken from it would land directly in dir.
  const auto data_dir = dir.path() / "a" / "b";
  std::filesystem::create_directories(data_dir);
  HostProcess host(HostProcess::data_dir_args(data_dir));
  for (const auto& row : cases) {
    SCOPED_TRACE(row.why);
    auto reply = host.call("importSnippetFile", {{"source", row.source}, {"name", row.name}, {"data", row.data}});
    // Every bad file gets the same answer, stores nothing and sends no push.
    EXPECT_EQ(reply.message["result"], Json({{"unreadable", true}}));
    EXPECT_TRUE(push_names(reply.before).empty());
  }
  EXPECT_EQ(host.result("snippets", {{"query", ""}}), Json::array());
  EXPECT_EQ(host.finish().status, 0);
  // Nothing was written outside the data folder, whatever the name said.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) EXPECT_EQ(entry.path().filename(), "a");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / ".." / ".." / "x"));
}

TEST(HostSnippets, TemplateLibraryBrowsesBySectionAndSearch) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // With no query and no category, one section lists the categories, each with a title and a row
  // count.
  Json top = host.result("snippetTemplates", {{"query", ""}, {"category", nullptr}});
  ASSERT_EQ(top.size(), 1u);
  ASSERT_TRUE(top[0]["categories"].is_array());
  for (const auto& category : top[0]["categories"]) {
    // Opening a category gives one section with its title and exactly as many rows as its count
    // said.
    Json open = host.result("snippetTemplates", {{"query", ""}, {"category", category["id"]}});
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["title"], category["title"]);
    EXPECT_EQ(open[0]["rows"].size(), category["count"].get<std::size_t>());
  }
  // The query words match in any letter case and pick out exactly one template.
  Json found = host.result("snippetTemplates", {{"query", "CLIPBOARD quote"}, {"category", nullptr}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["rows"].size(), 1u);
  EXPECT_EQ(found[0]["rows"][0]["id"], "everyday-quote");
  EXPECT_EQ(host.result("snippetTemplates", {{"query", "no such words"}, {"category", nullptr}}), Json::array());
  // Adding a template stores it with its own keyword and sends keywordsChanged; here it is the
  // only keyword.
  auto added = host.call("addSnippetTemplate", {{"id", "everyday-quote"}});
  EXPECT_EQ(push_names(added.before), std::vector<std::string>{"keywordsChanged"});
  EXPECT_EQ(host.result("keywords")[0]["keyword"], ";quote");
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
