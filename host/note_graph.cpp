// The graph of notes and snippets. The choices (README "Notes", "Graph" holds them for people):
// - Nodes: the 1,000 notes changed last and the 500 snippets made last, each kind in the order it was
//   made, notes first, so the same store always gives the same list (the page's layout depends on it).
// - A link joins a note to the note its [[link]] or embed finds (the oldest of that title, as reading
//   does); a folder joins snippets of one group; a tag joins notes that share it (without case).
// - A shared tag or group joins each member to the next five that share it, not every pair: a tag on
//   500 notes would otherwise draw 125,000 lines. Small sets (six or fewer) are still joined in full.
// - One edge per pair, its kinds in the order link, folder, tag; at most 6,000 edges.
#include "note_graph.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "clip_text.h"

namespace qm::host_side::note_graph {

namespace {

constexpr int kMaxNotes = 1000;
constexpr int kMaxSnippets = 500;
constexpr std::size_t kMaxEdges = 6000;
constexpr std::size_t kSharedReach = 5;
constexpr std::size_t kMaxTagsPerNote = 50;

enum Kind : unsigned { kLink = 1, kFolder = 2, kTag = 4 };

struct Edges {
  // (a, b) with a < b -> the kinds joining them.
  std::map<std::pair<std::size_t, std::size_t>, unsigned> pairs;

  void add(std::size_t a, std::size_t b, Kind kind) {
    if (a == b) return;
    const auto key = std::minmax(a, b);
    auto found = pairs.find(key);
    if (found != pairs.end()) {
      found->second |= kind;
    } else if (pairs.size() < kMaxEdges) {
      pairs.emplace(key, kind);
    }
  }

  // Each member joined to the next few that share the same tag or group.
  void add_shared(const std::vector<std::size_t>& members, Kind kind) {
    for (std::size_t i = 0; i < members.size(); ++i)
      for (std::size_t j = i + 1; j < members.size() && j <= i + kSharedReach; ++j) add(members[i], members[j], kind);
  }
};

}  // namespace

Result<Json> handle_notes_graph(Context& context, const Json&) {
  Json nodes = Json::array();
  std::unordered_map<std::int64_t, std::size_t> note_at;  // note row -> node index
  std::map<std::string, std::vector<std::size_t>> tags;    // folded tag -> notes, in node order
  auto notes = context.store.each(
      "SELECT n, id, title, tags FROM (SELECT * FROM notes WHERE deleted_ms = 0 "
      "ORDER BY modified_ms DESC, n DESC LIMIT ?) ORDER BY n",
      {static_cast<std::int64_t>(kMaxNotes)}, [&](const Row& row) {
        const std::size_t at = nodes.size();
        nodes.push_back({{"id", row.text(1)}, {"title", row.text(2)}, {"kind", "note"}});
        note_at.emplace(row.integer(0), at);
        const Json list = parse_json(row.text(3));
        if (!list.is_array()) return;
        std::set<std::string> seen;
        for (const auto& tag : list) {
          if (seen.size() >= kMaxTagsPerNote) break;
          if (!tag.is_string()) continue;
          std::string folded = fold(tag.get<std::string>());
          if (!folded.empty() && seen.insert(folded).second) tags[folded].push_back(at);
        }
      });
  if (!notes) return std::unexpected(notes.error());

  std::map<std::string, std::vector<std::size_t>> groups;
  auto snippets = context.store.each(
      "SELECT id, name, grp FROM (SELECT * FROM snippets ORDER BY n DESC LIMIT ?) ORDER BY n",
      {static_cast<std::int64_t>(kMaxSnippets)}, [&](const Row& row) {
        const std::size_t at = nodes.size();
        nodes.push_back({{"id", row.text(0)}, {"title", row.text(1)}, {"kind", "snippet"}});
        std::string group = fold(row.text(2));
        if (!group.empty()) groups[group].push_back(at);
      });
  if (!snippets) return std::unexpected(snippets.error());

  // The oldest note of a title is the one a link reaches, even when it is not among the nodes: then the
  // link joins nothing here.
  std::unordered_map<std::string, std::int64_t> oldest;
  auto titles = context.store.each(
      "SELECT title_folded, MIN(n) FROM notes WHERE deleted_ms = 0 AND title_folded IN "
      "(SELECT DISTINCT target FROM note_links) GROUP BY title_folded",
      {}, [&](const Row& row) { oldest.emplace(row.text(0), row.integer(1)); });
  if (!titles) return std::unexpected(titles.error());

  Edges edges;
  auto links = context.store.each("SELECT note, target FROM note_links ORDER BY note, target", {}, [&](const Row& row) {
    const auto from = note_at.find(row.integer(0));
    const auto target = oldest.find(row.text(1));
    if (from == note_at.end() || target == oldest.end()) return;
    const auto to = note_at.find(target->second);
    if (to != note_at.end()) edges.add(from->second, to->second, kLink);
  });
  if (!links) return std::unexpected(links.error());
  for (const auto& [name, members] : groups) edges.add_shared(members, kFolder);
  for (const auto& [name, members] : tags) edges.add_shared(members, kTag);

  Json out = Json::array();
  for (const auto& [pair, kinds] : edges.pairs) {
    Json names = Json::array();
    if (kinds & kLink) names.push_back("link");
    if (kinds & kFolder) names.push_back("folder");
    if (kinds & kTag) names.push_back("tag");
    out.push_back({{"a", pair.first}, {"b", pair.second}, {"kinds", std::move(names)}});
  }
  return Json{{"nodes", std::move(nodes)}, {"edges", std::move(out)}};
}

}  // namespace qm::host_side::note_graph
