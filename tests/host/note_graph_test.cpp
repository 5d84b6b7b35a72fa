// The graph of notes and snippets against the real host: which nodes, and which lines join them.
#include <set>

#include "host_process.h"

namespace qm::host_test {
namespace {

// Creates a note with no id and force off, and returns its id, or an empty string if the reply has
// none.
std::string make_note(HostProcess& host, std::string_view title, std::string_view content, const Json& tags = Json::array()) {
  return host.result("noteSave", {{"id", nullptr}, {"title", title}, {"content", content}, {"force", false}, {"tags", tags}})
      .value("id", std::string());
}

// Saves a snippet with an empty keyword; its group is what the "folder" kind joins.
void make_snippet(HostProcess& host, std::string_view name, std::string_view group) {
  host.result("saveSnippet", {{"name", name}, {"keyword", ""}, {"group", group}, {"body", "text of " + std::string(name)}});
}

// "Title-Title" -> the kinds joining them, from titles, so a case reads as the graph looks.
std::map<std::string, Json> lines_by_title(const Json& graph) {
  std::map<std::string, Json> out;
  for (const auto& edge : graph["edges"]) {
    // Edge ends are indexes into the nodes array. Two nodes with one title share a key, so a later
    // edge would overwrite an earlier one.
    const std::string a = graph["nodes"][edge["a"].get<std::size_t>()]["title"];
    const std::string b = graph["nodes"][edge["b"].get<std::size_t>()]["title"];
    out[a + "-" + b] = edge["kinds"];
  }
  return out;
}

TEST(HostNoteGraph, JoinsByLinksFoldersAndTags) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // The setup has tags differing only in case, a lowercase link, a link to no note, an embed, a
  // duplicate title, a self-link and a deleted note. It also adds snippets in groups "Mail",
  // "mail" and none.
  make_note(host, "Apple", "fruit", {"Food"});
  make_note(host, "Banana", "see [[apple]] and [[Nowhere]]", {"food", "yellow"});
  make_note(host, "Cherry", "![[Banana]]", {"FOOD"});
  make_note(host, "Apple", "a later note of the same title: links reach the oldest");
  make_note(host, "Self", "[[Self]]");
  const std::string gone = make_note(host, "Gone", "[[Apple]]", {"food"});
  host.result("noteDelete", {{"id", gone}});
  make_snippet(host, "Greeting", "Mail");
  make_snippet(host, "Sign-off", "mail");
  make_snippet(host, "Loose", "");

  const Json graph = host.result("notesGraph", Json::object());
  std::vector<std::pair<std::string, std::string>> nodes;
  for (const auto& node : graph["nodes"]) {
    nodes.emplace_back(node["title"], node["kind"]);
    EXPECT_FALSE(node["id"].get<std::string>().empty());
  }
  const std::vector<std::pair<std::string, std::string>> want_nodes = {
      {"Apple", "note"},      {"Banana", "note"},      {"Cherry", "note"}, {"Apple", "note"},
      {"Self", "note"},       {"Greeting", "snippet"}, {"Sign-off", "snippet"}, {"Loose", "snippet"}};
  // Notes come in the order made, then snippets; the deleted note is absent.
  EXPECT_EQ(nodes, want_nodes);

  // Links match titles ignoring case and reach the first Apple, and the embed counts as a link.
  // Food, food and FOOD are one tag, and Mail and mail are one folder. The second Apple, Self,
  // Loose and the missing Nowhere join nothing.
  const std::map<std::string, Json> want_lines = {
      {"Apple-Banana", {"link", "tag"}},
      {"Apple-Cherry", {"tag"}},
      {"Banana-Cherry", {"link", "tag"}},
      {"Greeting-Sign-off", {"folder"}},
  };
  EXPECT_EQ(lines_by_title(graph), want_lines) << graph.dump();
  // Each edge lists its lower index first, so a pair appears once.
  for (const auto& edge : graph["edges"]) EXPECT_LT(edge["a"].get<int>(), edge["b"].get<int>());

  // The same store answers the same graph, so the page lays it out the same way.
  EXPECT_EQ(host.result("notesGraph", Json::object()), graph);
}

TEST(HostNoteGraph, SharedTagJoinsEachNoteToTheNextFiveOnly) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  constexpr std::size_t kNotes = 20;
  for (std::size_t i = 0; i < kNotes; ++i) make_note(host, "Note " + std::to_string(i), "", {"common"});
  const Json graph = host.result("notesGraph", Json::object());
  ASSERT_EQ(graph["nodes"].size(), kNotes);

  // Every pair at most five apart is joined, no other: a chain that keeps the tag one piece.
  std::set<std::pair<int, int>> pairs;
  for (const auto& edge : graph["edges"]) {
    EXPECT_EQ(edge["kinds"], Json({"tag"}));
    pairs.emplace(edge["a"].get<int>(), edge["b"].get<int>());
  }
  std::set<std::pair<int, int>> want;
  // Pairs (a, b) with b − a from 1 to 5 give 15 × 5 + 4 + 3 + 2 + 1 = 85 edges, not the 190 of
  // every pair.
  for (int a = 0; a < static_cast<int>(kNotes); ++a)
    for (int b = a + 1; b < static_cast<int>(kNotes) && b <= a + 5; ++b) want.emplace(a, b);
  EXPECT_EQ(pairs, want);
}

TEST(HostNoteGraph, EmptyStoreHasNothingToMap) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // An empty store answers two empty arrays, not null.
  EXPECT_EQ(host.result("notesGraph", Json::object()), Json({{"nodes", Json::array()}, {"edges", Json::array()}}));
}

}  // namespace
}  // namespace qm::host_test
