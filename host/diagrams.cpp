// Diagrams. The choices (README "Diagrams" holds them for people):
// - A diagram is a note (tag "diagram") plus a row in note_diagrams with its model as JSON: shapes with
//   their places, lines, the layout and the line style. The note's text is the shapes as a bulleted
//   outline, so search, the list's preview and exports read it.
// - Layout: the lines make a tree (a shape's parent is the first line into it that makes no loop); the
//   shapes without a parent are roots, one under another. "right" puts each depth in a column, "down"
//   in a row, "balanced" sends a root's first half of children right and the rest left. Tidy and a
//   layout change place everything afresh; other operations keep places and put a new shape beside
//   its neighbours.
// - Mermaid: a flowchart subset (node shapes, chains, "&", link labels, `class`), written back with
//   "%%" comments for what Mermaid has no syntax for, so a diagram written and read back is equal.
// - Every text reaches the SVG escaped; the picture is a `data:` image.
#include "diagrams.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "backup_archive.h"
#include "base/words.h"
#include "clip_text.h"
#include "notes.h"
#include "params.h"

namespace qm::host_side::diagrams {

namespace {

// A shape's fixed id and the title the outline uses for a shape without text.
struct Named {
  std::string_view id, title;
};
// The shape ids apply and model_of accept; any other id is refused, or makes a stored model
// unreadable.
constexpr Named kShapes[] = {{"rounded", "Rounded box"}, {"box", "Box"},           {"ellipse", "Ellipse"},
                             {"diamond", "Decision"},    {"parallelogram", "Input or output"},
                             {"cylinder", "Database"},   {"document", "Document"}, {"hexagon", "Hexagon"},
                             {"note", "Sticky note"},    {"text", "Text"},         {"cloud", "Cloud"},
                             {"person", "Person"},       {"container", "Container"}, {"table", "Table"},
                             {"chart", "Chart"}};
// "plain" draws with the canvas fill; each other colour picks a stroke in stroke_of.
constexpr std::string_view kColors[] = {"plain", "accent", "green", "amber", "rose", "slate"};
constexpr std::string_view kLayouts[] = {"right", "down", "balanced"};
constexpr std::string_view kLineStyles[] = {"curved", "elbow", "straight"};

// The title and summary are the starter tiles' words, translated on the page.
struct Starter {
  std::string_view id, title, summary, mermaid;
};
// Starters are Mermaid text read by from_mermaid like any import, so they go through the same
// parsing, renaming and layout. The mind map asks for the balanced layout and the org chart for
// elbow lines through "%%" comments placed after the header.
constexpr Starter kStarters[] = {
    {"mindmap", qm::en("Mind map"), qm::en("A central idea with branches on both sides"),
     "flowchart LR\n%% layout balanced\nn1((\"Central idea\"))\nn1 --> n2(\"First branch\")\nn1 --> n3(\"Second branch\")\n"
     "n1 --> n4(\"Third branch\")\nn1 --> n5(\"Fourth branch\")\nclass n1 accent\n"},
    {"flowchart", qm::en("Flowchart"), qm::en("Steps from a start to an end, with a decision"),
     "flowchart TD\nn1([\"Start\"]) --> n2[\"Do the work\"] --> n3{\"Done?\"}\nn3 -->|Yes| n4([\"End\"])\nn3 -->|No| n2\n"
     "class n1,n4 green\n"},
    {"org", qm::en("Org chart"), qm::en("Who leads whom, from the top down"),
     "flowchart TD\n%% lines elbow\nn1[\"Lead\"] --> n2[\"Team one\"] --> n4[\"Member\"]\nn1 --> n3[\"Team two\"] --> n5[\"Member\"]\n"
     "class n1 accent\n"},
    {"blank", qm::en("Blank"), qm::en("An empty page to add shapes to"), "flowchart LR\n"},
};

// Matches a value against one of the tables: for kShapes it compares the id field, for the plain
// string tables the entry itself.
template <typename List>
bool known(const List& list, std::string_view value) {
  return std::ranges::any_of(list, [&](const auto& item) {
    if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Named>) return item.id == value;
    else return item == value;
  });
}

// ASCII letters only; every other byte, including multi-byte characters, passes through unchanged.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A shape with no id or place yet; callers set those.
Node shaped(std::string shape, std::string color = "plain", std::string text = {}) {
  Node node;
  node.shape = std::move(shape);
  node.color = std::move(color);
  node.text = std::move(text);
  return node;
}

std::string shape_title(std::string_view shape) {
  for (const auto& item : kShapes)
    if (item.id == shape) return std::string(item.title);
  return "Shape";
}

std::string number(double value) {
  const double rounded = std::round(value * 10) / 10;
  if (rounded == std::floor(rounded)) return std::to_string(static_cast<long long>(rounded));
  std::string text = std::to_string(rounded);
  text.erase(text.find_last_not_of('0') + 1);
  return text;
}

// A shape's text: line ends kept, other control characters become spaces, bounded.
std::string clean_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Carriage returns are dropped, so CR LF line ends become single line feeds.
    if (c == '\r') continue;
    out += (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f ? ' ' : c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  while (!out.empty() && (out.front() == ' ' || out.front() == '\n')) out.erase(0, 1);
  return std::string(first_chars(out, kMaxShapeChars));
}

// ---- sizes and text lines

std::vector<std::string> text_lines(std::string_view text) {
  // Wraps at 24 characters: words joined by single spaces until the next would pass 24, and a
  // longer word cut into 24-character pieces. Each paragraph gives at least one line, so an empty
  // text gives one empty line. Example: "Do the work now please" (22) stays one line; adding "
  // today" (28) moves "today" to a second line.
  constexpr std::int64_t kWrap = 24;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = text.find('\n', start);
    const std::string_view paragraph = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string line;
    std::size_t i = 0;
    while (i < paragraph.size()) {
      const auto space = paragraph.find(' ', i);
      std::string_view word = paragraph.substr(i, space == std::string_view::npos ? std::string_view::npos : space - i);
      i = space == std::string_view::npos ? paragraph.size() : space + 1;
      while (count_chars(word) > kWrap) {  // a long word is cut
        if (!line.empty()) lines.push_back(std::exchange(line, {}));
        const auto head = first_chars(word, kWrap);
        lines.emplace_back(head);
        word.remove_prefix(head.size());
      }
      // Repeated spaces give empty words, which add nothing, so runs of spaces close up to one.
      if (word.empty()) continue;
      if (!line.empty() && count_chars(line) + 1 + count_chars(word) > kWrap) lines.push_back(std::exchange(line, {}));
      line += (line.empty() ? "" : " ") + std::string(word);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// A shape's width and height in SVG units.
struct Size {
  double w, h;
};

// Width is 7.6 units a character of the widest line plus 32, kept within 80 to 220; height is 18 a
// line plus 22, at least 40; then each shape adds its own room. Example: "Start", one line of 5
// characters, gives 70, raised to 80, by 40; as a diamond that becomes 120 by 64.
Size size_of(const Node& node) {
  const auto lines = text_lines(node.text);
  std::int64_t widest = 0;
  for (const auto& line : lines) widest = std::max(widest, count_chars(line));
  double w = std::clamp(static_cast<double>(widest) * 7.6 + 32, 80.0, 220.0);
  double h = std::max(40.0, static_cast<double>(lines.size()) * 18 + 22);
  const std::string& s = node.shape;
  if (s == "diamond") w *= 1.5, h *= 1.6;
  else if (s == "ellipse" || s == "cloud") w *= 1.25, h *= 1.3;
  else if (s == "person") h += 28;
  else if (s == "cylinder") h += 14;
  else if (s == "document" || s == "note") h += 10;
  else if (s == "container") w += 40, h += 40;
  else if (s == "table" || s == "chart") h += 24;
  else if (s == "parallelogram" || s == "hexagon") w += 24;
  return {std::round(w), std::round(h)};
}

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// The drawing's bounds: every shape's place and size plus a 24-unit margin each side, or an
// all-zero box with no shapes. It is the SVG viewBox, the size that check_size caps and the space
// new roots go under.
Box box_of(const Model& model) {
  if (model.nodes.empty()) return {0, 0, 0, 0};
  double left = 1e18, top = 1e18, right = -1e18, bottom = -1e18;
  for (const auto& node : model.nodes) {
    const Size size = size_of(node);
    left = std::min(left, node.x);
    top = std::min(top, node.y);
    right = std::max(right, node.x + size.w);
    bottom = std::max(bottom, node.y + size.h);
  }
  constexpr double kMargin = 24;
  return {left - kMargin, top - kMargin, right - left + 2 * kMargin, bottom - top + 2 * kMargin};
}

// The shape's position in model.nodes, or -1 when no shape has that id.
int index_of(const Model& model, std::string_view id) {
  for (std::size_t i = 0; i < model.nodes.size(); ++i)
    if (model.nodes[i].id == id) return static_cast<int>(i);
  return -1;
}

// ---- the tree the lines make

struct Tree {
  // parent holds an index or -1; children keep edge order; roots keep model order.
  std::vector<int> parent;
  std::vector<std::vector<int>> children;
  std::vector<int> roots;
};

// Edges are taken in model order. One is skipped when an end is unknown, it joins a shape to
// itself, its target already has a parent, or walking up from its source reaches its target.
// Example: with a→b then b→a, a becomes b's parent and the second edge would loop, so a stays a
// root. Parents thus never loop, and each shape lies under exactly one root.
Tree tree_of(const Model& model) {
  const int n = static_cast<int>(model.nodes.size());
  Tree tree{std::vector<int>(n, -1), std::vector<std::vector<int>>(n), {}};
  for (const auto& edge : model.edges) {
    const int from = index_of(model, edge.from), to = index_of(model, edge.to);
    if (from < 0 || to < 0 || from == to || tree.parent[to] >= 0) continue;
    bool loop = false;
    for (int up = from; up >= 0; up = tree.parent[up])
      if (up == to) loop = true;
    if (loop) continue;
    tree.parent[to] = from;
    tree.children[from].push_back(to);
  }
  for (int i = 0; i < n; ++i)
    if (tree.parent[i] < 0) tree.roots.push_back(i);
  return tree;
}

// model.next only grows here and taken ids are passed over, so each call answers an id no shape
// has.
std::string new_node_id(Model& model) {
  for (;;) {
    std::string id = "n" + std::to_string(model.next++);
    if (index_of(model, id) < 0) return id;
  }
}

// Counts up from one past the edge count to the first free number. Example: with e1 and e3 it
// tries e3, finds it taken, and answers e4.
std::string new_edge_id(Model& model) {
  for (std::int64_t k = static_cast<std::int64_t>(model.edges.size()) + 1;; ++k) {
    std::string id = "e" + std::to_string(k);
    if (std::ranges::none_of(model.edges, [&](const Edge& edge) { return edge.id == id; })) return id;
  }
}

// Gives edges e1, e2 and so on in their order, for an import whose edges came without ids.
void renumber_edges(Model& model) {
  for (std::size_t i = 0; i < model.edges.size(); ++i) model.edges[i].id = "e" + std::to_string(i + 1);
}

}  // namespace

// ---- layout

void lay_out(Model& model) {
  // Places every shape afresh from the tree. The cross axis (y for right and balanced, x for down)
  // stacks subtrees one after another; the main axis puts each depth in a column, or row, as wide
  // as its widest shape. Places end up rounded to whole units.
  const int n = static_cast<int>(model.nodes.size());
  if (n == 0) return;
  const Tree tree = tree_of(model);
  const bool down = model.layout == "down", balanced = model.layout == "balanced";
  std::vector<Size> sizes;
  for (const auto& node : model.nodes) sizes.push_back(size_of(node));
  auto main_size = [&](int i) { return down ? sizes[i].h : sizes[i].w; };
  auto cross_size = [&](int i) { return down ? sizes[i].w : sizes[i].h; };
  // Space between neighbours on the cross axis and between columns on the main axis: 24 and 56 for
  // down, 16 and 72 otherwise.
  const double gap = down ? 24 : 16, main_gap = down ? 56 : 72;
  std::vector<double> cross(n, 0);
  // side is 1 for shapes right of, or below, their root and -1 for the left half of a balanced
  // layout.
  std::vector<int> depth(n, 0), side(n, 1);

  std::function<void(int, double)> shift = [&](int i, double by) {
    cross[i] += by;
    for (int child : tree.children[i]) shift(child, by);
  };
  // Places a subtree from `top` along the cross axis; answers where the next one may start.
  std::function<double(int, int, int, double, const std::vector<int>&)> place =
      [&](int i, int d, int s, double top, const std::vector<int>& kids) -> double {
    // Subtrees are placed depth first, so each parent is centred on children already placed.
    depth[i] = d;
    side[i] = s;
    const double size = cross_size(i);
    // A leaf sits at `top`, and the next one may start one gap past its far edge.
    if (kids.empty()) {
      cross[i] = top;
      return top + size + gap;
    }
    double cursor = top;
    for (int kid : kids) cursor = place(kid, d + 1, s, cursor, tree.children[kid]);
    // A parent is centred between the middles of its first and last child. Example: children at 0
    // and 56, both 40 high, have middles 20 and 76, so a 40-high parent goes at 28.
    const double first = cross[kids.front()] + cross_size(kids.front()) / 2;
    const double last = cross[kids.back()] + cross_size(kids.back()) / 2;
    cross[i] = (first + last) / 2 - size / 2;
    // When the children span less than the parent, centring would put it above `top`, into what
    // came before; the parent and its whole subtree then move down by the difference.
    if (cross[i] < top) {
      const double by = top - cross[i];
      shift(i, by);
      cursor += by;
    }
    // The next subtree starts after whichever ends later, the children or the parent.
    return std::max(cursor, cross[i] + size + gap);
  };

  double cursor = 0;
  for (int root : tree.roots) {
    const auto& kids = tree.children[root];
    if (!balanced || kids.size() < 2) {
      // Each root's tree is stacked after the last one, with two extra gaps between trees.
      cursor = place(root, 0, 1, cursor, kids) + gap * 2;
      continue;
    }
    // The first half of a balanced root's children, rounded up, go right and the rest left, both
    // halves stacked from the same cursor so they sit level; five children split three and two. A
    // root with fewer than two children is placed as in "right".
    const std::size_t half = (kids.size() + 1) / 2;
    const std::vector<int> right(kids.begin(), kids.begin() + static_cast<std::ptrdiff_t>(half));
    const std::vector<int> left(kids.begin() + static_cast<std::ptrdiff_t>(half), kids.end());
    double end = cursor;
    for (const auto* group : {&right, &left}) {
      double at = cursor;
      for (int kid : *group) at = place(kid, 1, group == &right ? 1 : -1, at, tree.children[kid]);
      end = std::max(end, at);
    }
    depth[root] = 0;
    double low = 1e18, high = -1e18;
    for (int kid : kids) {
      low = std::min(low, cross[kid] + cross_size(kid) / 2);
      high = std::max(high, cross[kid] + cross_size(kid) / 2);
    }
    // The root is centred between the middles of all its children on both sides.
    cross[root] = (low + high) / 2 - cross_size(root) / 2;
    cursor = std::max(end, cross[root] + cross_size(root) + gap) + gap * 2;
  }

  // Columns (or rows) by depth, each as wide as its widest shape, per side.
  std::map<std::pair<int, int>, double> widest;
  // Every root counts under the key (0, 0) whatever its side, so all roots share the first column.
  for (int i = 0; i < n; ++i) {
    auto& w = widest[{depth[i] == 0 ? 0 : side[i], depth[i]}];
    w = std::max(w, main_size(i));
  }
  // Distance from the root column to depth d on side s: past the root column (only half of it when
  // balanced, where roots are centred on 0) and past each earlier column of that side. Example,
  // right layout, widest root 100, widest depth-1 shape 120: depth 1 starts at 172 and depth 2 at
  // 364.
  auto offset = [&](int s, int d) {
    double at = balanced ? widest[{0, 0}] / 2 + main_gap : widest[{0, 0}] + main_gap;
    for (int k = 1; k < d; ++k) at += widest[{s, k}] + main_gap;
    return at;
  };
  for (int i = 0; i < n; ++i) {
    double m = 0;
    // Balanced roots are centred on 0; a left-side shape takes its offset mirrored and ends,
    // rather than starts, at the column edge, so its x is negative.
    if (depth[i] == 0) m = balanced ? -main_size(i) / 2 : 0;
    else if (side[i] > 0) m = offset(1, depth[i]);
    else m = -offset(-1, depth[i]) - main_size(i);
    auto& node = model.nodes[i];
    node.x = std::round(down ? cross[i] : m);
    node.y = std::round(down ? m : cross[i]);
  }
}

namespace {

// A new shape next to its parent: past the parent's column (or row), after its last child.
void place_child(Model& model, const Node& parent, Node& node) {
  // In "down" the new shape goes 56 under the parent and 24 right of its rightmost other child;
  // otherwise it goes 72 past the parent's side and 16 below its lowest other child. With no other
  // child it lines up with the parent's left (down) or top edge.
  const bool down = model.layout == "down";
  const Size ps = size_of(parent), ns = size_of(node);
  const Tree tree = tree_of(model);
  const int p = index_of(model, parent.id);
  // A shape left of its own parent grows to the left.
  bool leftward = false;
  // Only a shape that itself has a parent can face left, and never in "down".
  if (p >= 0 && tree.parent[p] >= 0 && !down) leftward = parent.x < model.nodes[tree.parent[p]].x;
  double after = down ? parent.x : parent.y;
  bool any = false;
  for (int kid : p >= 0 ? tree.children[p] : std::vector<int>{}) {
    const auto& k = model.nodes[kid];
    // The new shape does not count among the children it is placed after.
    if (k.id == node.id) continue;
    const Size ks = size_of(k);
    after = std::max(after, down ? k.x + ks.w + 24 : k.y + ks.h + 16);
    any = true;
  }
  if (!any) after = down ? parent.x : parent.y;
  if (down) {
    node.x = std::round(after);
    node.y = parent.y + ps.h + 56;
  } else {
    node.x = leftward ? parent.x - 72 - ns.w : parent.x + ps.w + 72;
    node.y = std::round(after);
  }
}

// A new root: under everything there is.
void place_root(const Model& model, Node& node) {
  // With no shapes the node keeps the place it came with. Otherwise it goes 24 right of the box's
  // left edge, which is the leftmost shape's edge given the 24 margin, and 16 below the box, so 40
  // under the lowest shape.
  if (model.nodes.empty()) return;
  const Box box = box_of(model);
  node.x = box.x + 24;
  node.y = box.y + box.h + 16;
}

// Refuses too many shapes or lines, or a box past the side or area cap; every operation and import
// is checked with it before anything is saved or drawn.
Result<void> check_size(const Model& model) {
  if (model.nodes.size() > kMaxShapes) return fail("A diagram holds at most " + std::to_string(kMaxShapes) + " shapes.");
  if (model.edges.size() > kMaxLines) return fail("A diagram holds at most " + std::to_string(kMaxLines) + " lines.");
  const Box box = box_of(model);
  if (box.w > kMaxBoxSide || box.h > kMaxBoxSide || box.w * box.h > kMaxBoxArea)
    return fail("The diagram would be too large to draw.");
  return {};
}

// The op's "ids" strings, at most kMaxShapes of them; other entries are passed over, and without a
// list the operations that use it change nothing.
std::vector<std::string> ids_of(const Json& op) {
  std::vector<std::string> ids;
  if (auto found = op.find("ids"); found != op.end() && found->is_array())
    for (const auto& id : *found)
      if (id.is_string() && ids.size() < kMaxShapes) ids.push_back(id.get<std::string>());
  return ids;
}

}  // namespace

Result<Applied> apply(Model& model, const Json& op) {
  if (!op.is_object()) return fail("That is not a diagram operation.");
  auto kind = params::text(op, "kind", 16);
  if (!kind) return std::unexpected(kind.error());
  // The JSON from before the operation; `changed` compares it with the JSON after, so an operation
  // ending where it began (moving by 0, setting the same colour) saves nothing.
  const Json before = model_json(model);
  Applied applied;
  // Reads a required shape id; an id no longer in the model fails the whole operation.
  auto need_node = [&](std::string_view key) -> Result<int> {
    auto id = params::text(op, key, 64);
    if (!id) return std::unexpected(id.error());
    const int i = index_of(model, *id);
    if (i < 0) return fail("That shape is no longer in the diagram.");
    return i;
  };
  // Gives the shape its id, then either places it by its parent and links them with an unlabelled
  // edge, or puts it under everything as a root; the new shape is answered as the one to select.
  auto add_node = [&](Node node, int parent) {
    node.id = new_node_id(model);
    if (parent >= 0) {
      const Node from = model.nodes[parent];
      place_child(model, from, node);
      model.edges.push_back({new_edge_id(model), from.id, node.id, {}});
    } else {
      place_root(model, node);
    }
    model.nodes.push_back(node);
    applied.select = node.id;
  };
  if (*kind == "add") {
    auto shape = params::text(op, "shape", 16);
    if (!shape) return std::unexpected(shape.error());
    if (!known(kShapes, *shape)) return fail("That is not a shape.");
    auto from = params::optional_text(op, "from", 64);
    if (!from) return std::unexpected(from.error());
    // A "from" naming no shape gives -1, so the new shape becomes a root rather than failing.
    add_node(shaped(*shape), *from ? index_of(model, **from) : -1);
  } else if (*kind == "child") {
    auto i = need_node("id");
    if (!i) return std::unexpected(i.error());
    // A decision's child is a rounded box rather than another diamond; any other child takes its
    // parent's shape, in plain colour.
    add_node(shaped(model.nodes[*i].shape == "diamond" ? "rounded" : model.nodes[*i].shape), *i);
  } else if (*kind == "sibling") {
    auto i = need_node("id");
    if (!i) return std::unexpected(i.error());
    const Tree tree = tree_of(model);
    // Copied by value because add_node appends to model.nodes, which can move its elements.
    const Node like = model.nodes[*i];
    add_node(shaped(like.shape, like.color), tree.parent[*i]);
    if (tree.parent[*i] < 0) {  // a root's sibling: another root beside it
      auto& node = model.nodes.back();
      const Size size = size_of(like);
      if (model.layout == "down") node.x = like.x + size.w + 24, node.y = like.y;
      else node.x = like.x, node.y = like.y + size.h + 16;
      // When that spot is exactly where another shape already is, the new root goes under
      // everything instead.
      for (const auto& other : model.nodes)
        if (&other != &node && other.x == node.x && other.y == node.y) place_root(model, node);
    }
  } else if (*kind == "connect") {
    auto from = need_node("from");
    if (!from) return std::unexpected(from.error());
    auto to = need_node("to");
    if (!to) return std::unexpected(to.error());
    const std::string a = model.nodes[*from].id, b = model.nodes[*to].id;
    // A second edge in the same direction, or a shape linked to itself, is passed over, leaving
    // `changed` false.
    if (a != b && std::ranges::none_of(model.edges, [&](const Edge& e) { return e.from == a && e.to == b; }))
      model.edges.push_back({new_edge_id(model), a, b, {}});
  } else if (*kind == "color" || *kind == "shape") {
    auto value = params::text(op, *kind, 16);
    if (!value) return std::unexpected(value.error());
    // The value is checked once before any shape changes; ids not in the model are passed over.
    if (*kind == "color" ? !known(kColors, *value) : !known(kShapes, *value)) return fail("That is not a " + *kind + ".");
    for (const auto& id : ids_of(op))
      if (const int i = index_of(model, id); i >= 0) (*kind == "color" ? model.nodes[i].color : model.nodes[i].shape) = *value;
  } else if (*kind == "layout") {
    auto layout = params::text(op, "layout", 16);
    if (!layout) return std::unexpected(layout.error());
    if (!known(kLayouts, *layout)) return fail("That is not a layout.");
    model.layout = *layout;
    // A layout change places every shape afresh.
    lay_out(model);
  } else if (*kind == "lines") {
    auto lines = params::text(op, "lines", 16);
    if (!lines) return std::unexpected(lines.error());
    if (!known(kLineStyles, *lines)) return fail("That is not a line style.");
    // Only how lines are drawn changes; places stay.
    model.lines = *lines;
  } else if (*kind == "tidy") {
    lay_out(model);
  } else if (*kind == "delete") {
    const auto ids = ids_of(op);
    // Edges touching a deleted shape go with it, so no edge is left with an unknown end.
    std::erase_if(model.nodes, [&](const Node& node) { return std::ranges::find(ids, node.id) != ids.end(); });
    std::erase_if(model.edges, [&](const Edge& edge) {
      return std::ranges::find(ids, edge.from) != ids.end() || std::ranges::find(ids, edge.to) != ids.end();
    });
  } else if (*kind == "duplicate") {
    // Maps each original id to its copy, which also keeps an id named twice from being copied
    // twice.
    std::map<std::string, std::string> copies;
    for (const auto& id : ids_of(op)) {
      const int i = index_of(model, id);
      if (i < 0 || copies.contains(id)) continue;
      Node copy = model.nodes[i];
      copy.id = new_node_id(model);
      // Copies sit 24 right and 24 down of their originals; the first copy made is the one
      // selected.
      copy.x += 24;
      copy.y += 24;
      copies[id] = copy.id;
      if (applied.select.empty()) applied.select = copy.id;
      model.nodes.push_back(std::move(copy));
    }
    // Only edges present before copying are looked at, and an edge is repeated between copies,
    // label included, only when both its ends were copied.
    const std::size_t lines = model.edges.size();
    for (std::size_t e = 0; e < lines; ++e) {
      const Edge edge = model.edges[e];
      if (copies.contains(edge.from) && copies.contains(edge.to))
        model.edges.push_back({new_edge_id(model), copies[edge.from], copies[edge.to], edge.label});
    }
  } else if (*kind == "move") {
    // Offsets are whole numbers within ±20000 per operation; check_size below refuses a move that
    // makes the drawing too large.
    auto dx = params::whole(op, "dx", -20000, 20000);
    if (!dx) return std::unexpected(dx.error());
    auto dy = params::whole(op, "dy", -20000, 20000);
    if (!dy) return std::unexpected(dy.error());
    for (const auto& id : ids_of(op))
      if (const int i = index_of(model, id); i >= 0) {
        model.nodes[i].x += static_cast<double>(*dx);
        model.nodes[i].y += static_cast<double>(*dy);
      }
  } else if (*kind == "text") {
    auto i = need_node("id");
    if (!i) return std::unexpected(i.error());
    // Up to four times kMaxShapeChars is accepted here; clean_text then cuts it to kMaxShapeChars.
    auto text = params::text(op, "text", kMaxShapeChars * 4);
    if (!text) return std::unexpected(text.error());
    model.nodes[*i].text = clean_text(*text);
  } else {
    return fail("That is not a diagram operation.");
  }
  // Size caps apply after every operation; on failure handle_diagram_op saves nothing.
  if (auto fits = check_size(model); !fits) return std::unexpected(fits.error());
  applied.changed = model_json(model) != before;
  // A selection is answered only with a change.
  if (!applied.changed) applied.select.clear();
  return applied;
}

// ---- the model as JSON

Json model_json(const Model& model) {
  // The stored form; model_of reads the same keys back.
  Json nodes = Json::array(), edges = Json::array();
  for (const auto& node : model.nodes)
    nodes.push_back({{"id", node.id}, {"text", node.text}, {"shape", node.shape}, {"color", node.color}, {"x", node.x}, {"y", node.y}});
  for (const auto& edge : model.edges)
    edges.push_back({{"id", edge.id}, {"from", edge.from}, {"to", edge.to}, {"label", edge.label}});
  return Json{{"nodes", std::move(nodes)}, {"edges", std::move(edges)}, {"layout", model.layout}, {"lines", model.lines}, {"next", model.next}};
}

// A missing key or a value of the wrong type throws in the json library and gives nothing, as does
// an unknown shape, colour, layout or line style, or a place that is not finite. Ids and edge ends
// are not checked; tree_of and svg_of skip edges whose ends are unknown.
std::optional<Model> model_of(const Json& json) {
  if (!json.is_object() || !json.contains("nodes") || !json["nodes"].is_array() || !json.contains("edges") || !json["edges"].is_array())
    return std::nullopt;
  Model model;
  try {
    for (const auto& item : json["nodes"])
      model.nodes.push_back({item.at("id").get<std::string>(), item.at("text").get<std::string>(), item.at("shape").get<std::string>(),
                             item.at("color").get<std::string>(), item.at("x").get<double>(), item.at("y").get<double>()});
    for (const auto& item : json["edges"])
      model.edges.push_back({item.at("id").get<std::string>(), item.at("from").get<std::string>(), item.at("to").get<std::string>(),
                             item.at("label").get<std::string>()});
    model.layout = json.at("layout").get<std::string>();
    model.lines = json.at("lines").get<std::string>();
    model.next = json.at("next").get<std::int64_t>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  for (const auto& node : model.nodes)
    if (!known(kShapes, node.shape) || !known(kColors, node.color) || !std::isfinite(node.x) || !std::isfinite(node.y)) return std::nullopt;
  if (!known(kLayouts, model.layout) || !known(kLineStyles, model.lines)) return std::nullopt;
  return model;
}

// ---- outlines

Result<Model> from_outline(std::string_view text) {
  // Each non-blank line becomes a rounded plain shape under the nearest earlier line indented
  // less, tabs counting four spaces. Example: "Plan", "  - A", "    - B", "  - C" gives Plan with
  // children A and C, and B under A. Lines that clean to nothing are skipped.
  if (count_chars(text) > kMaxInputChars) return fail("The outline is too long (over 100,000 characters).");
  Model model;
  std::vector<std::pair<std::size_t, std::string>> stack;  // indent, node id
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    std::size_t indent = 0, i = 0;
    for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i) indent += line[i] == '\t' ? 4 : 1;
    line.remove_prefix(i);
    // A list marker: "- ", "* ", "+ ", "1. ", "1) ".
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') line.remove_prefix(2);
    else if (std::size_t d = 0; [&] {
               while (d < line.size() && d < 9 && line[d] >= '0' && line[d] <= '9') ++d;
               // One to nine digits, then "." or ")" and a space; "12 apples" has neither and
               // stays as text.
               return d > 0 && d + 1 < line.size() && (line[d] == '.' || line[d] == ')') && line[d + 1] == ' ';
             }())
      line.remove_prefix(d + 2);
    const std::string words = clean_text(line);
    if (words.empty()) continue;
    while (!stack.empty() && stack.back().first >= indent) stack.pop_back();
    // The lines popped just above were indented as much as or more than this one, so a line
    // indented like an earlier one becomes its sibling.
    Node node = shaped("rounded", "plain", words);
    node.id = new_node_id(model);
    if (!stack.empty()) model.edges.push_back({new_edge_id(model), stack.back().second, node.id, {}});
    stack.emplace_back(indent, node.id);
    model.nodes.push_back(std::move(node));
    // Checked per line, so an over-long outline stops early.
    if (model.nodes.size() > kMaxShapes) return fail("A diagram holds at most " + std::to_string(kMaxShapes) + " shapes.");
  }
  if (model.nodes.empty()) return fail("The outline holds no idea.");
  // An outline gives no places, so the whole model is laid out.
  lay_out(model);
  if (auto fits = check_size(model); !fits) return std::unexpected(fits.error());
  return model;
}

// ---- Mermaid

namespace {

// A Mermaid node bracket pair and the shape it reads as.
struct Bracket {
  std::string_view open, close, shape;
};
// Longest openers first.
constexpr Bracket kBrackets[] = {{"(((", ")))", "ellipse"}, {"((", "))", "ellipse"},       {"([", "])", "rounded"},
                                 {"[(", ")]", "cylinder"},  {"[[", "]]", "box"},           {"[/", "/]", "parallelogram"},
                                 {"[\\", "\\]", "parallelogram"}, {"[/", "\\]", "parallelogram"}, {"{{", "}}", "hexagon"},
                                 {"(", ")", "rounded"},     {"[", "]", "box"},             {"{", "}", "diamond"},
                                 {">", "]", "box"}};

// The bracket pair written for a shape; a shape with no Mermaid bracket of its own is written in
// square brackets, and to_mermaid adds a "%% shape" comment for it.
std::string_view bracket_out(std::string_view shape, bool close) {
  if (shape == "rounded") return close ? ")" : "(";
  if (shape == "ellipse") return close ? "))" : "((";
  if (shape == "diamond") return close ? "}" : "{";
  if (shape == "parallelogram") return close ? "/]" : "[/";
  if (shape == "cylinder") return close ? ")]" : "[(";
  if (shape == "hexagon") return close ? "}}" : "{{";
  return close ? "]" : "[";
}

// Characters that would end a quoted label or a link label are written as Mermaid "#name;" or
// "#number;" entities, and line ends as <br>; mermaid_unescape turns them back.
std::string mermaid_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"': out += "#quot;"; break;
      case '#': out += "#35;"; break;
      case '<': out += "#lt;"; break;
      case '>': out += "#gt;"; break;
      case '&': out += "#amp;"; break;
      case '|': out += "#124;"; break;
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
  return out;
}

// Turns <br> or <br/>, in any case and with spaces ignored, into a line feed, and decodes #quot;,
// #amp;, #lt;, #gt; and numeric entities of printable ASCII (32 to 126). Anything else, such as a
// longer entity or a code outside that range, is kept as written. Example: "A #124; B" reads back
// as "A | B".
std::string mermaid_unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '<') {
      const auto end = text.find('>', i);
      if (end != std::string_view::npos) {
        std::string tag = lower_ascii(text.substr(i, end - i + 1));
        std::erase(tag, ' ');
        if (tag == "<br>" || tag == "<br/>") {
          out += '\n';
          i = end + 1;
          continue;
        }
      }
    }
    if (text[i] == '#') {
      const auto end = text.find(';', i);
      // This bounds the name to seven characters, so stoi on an all-digit name stays within an
      // int.
      if (end != std::string_view::npos && end - i <= 8) {
        const std::string name(text.substr(i + 1, end - i - 1));
        std::string put;
        if (name == "quot") put = "\"";
        else if (name == "amp") put = "&";
        else if (name == "lt") put = "<";
        else if (name == "gt") put = ">";
        else if (!name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
          const int code = std::stoi(name);
          if (code >= 0x20 && code < 0x7f) put = std::string(1, static_cast<char>(code));
        }
        if (!put.empty()) {
          out += put;
          i = end + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

// Characters of a Mermaid node id or class name.
bool id_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Parses flowchart statements into the model; `seen` keeps one shape per Mermaid id, so later
// mentions reuse that shape and may set its text and shape.
struct Reader {
  Model& model;
  std::map<std::string, int> seen;  // Mermaid id → node index

  // A first mention makes a plain box whose text is the id. The model id is the first 64
  // characters, renamed later by from_mermaid when it is not "n" and digits.
  Result<int> node(std::string_view id) {
    if (auto found = seen.find(std::string(id)); found != seen.end()) return found->second;
    if (model.nodes.size() >= kMaxShapes) return fail("A diagram holds at most " + std::to_string(kMaxShapes) + " shapes.");
    Node node = shaped("box", "plain", std::string(id));
    node.id = std::string(first_chars(id, 64));
    model.nodes.push_back(std::move(node));
    return seen[std::string(id)] = static_cast<int>(model.nodes.size() - 1);
  }

  static void spaces(std::string_view line, std::size_t& at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  }

  // One node reference: id, an optional shape with text, an optional ":::class".
  Result<int> reference(std::string_view line, std::size_t& at) {
    spaces(line, at);
    const std::size_t start = at;
    while (at < line.size() && id_char(line[at])) ++at;
    if (at == start) return fail("That Mermaid flowchart has a line this reader does not know: " + std::string(first_chars(line, 80)));
    auto index = node(line.substr(start, at - start));
    if (!index) return index;
    // Brackets are tried in table order. A quoted text not followed by this closer, or an opener
    // with no closer, moves on to the next bracket with `at` unchanged; with no match the shape
    // keeps its text and shape. Example: n1(["Start"]) matches "([" before "(" and gives a rounded
    // shape reading Start.
    for (const auto& bracket : kBrackets) {
      if (line.substr(at).starts_with(bracket.open)) {
        std::size_t inner = at + bracket.open.size();
        std::string_view text;
        if (inner < line.size() && line[inner] == '"') {
          const auto quote = line.find('"', inner + 1);
          if (quote == std::string_view::npos) return fail("A quote in the Mermaid flowchart is not closed.");
          text = line.substr(inner + 1, quote - inner - 1);
          inner = quote + 1;
          if (!line.substr(inner).starts_with(bracket.close)) continue;
          at = inner + bracket.close.size();
        } else {
          const auto close = line.find(bracket.close, inner);
          if (close == std::string_view::npos) continue;
          text = line.substr(inner, close - inner);
          at = close + bracket.close.size();
        }
        auto& node = model.nodes[*index];
        node.text = clean_text(mermaid_unescape(text));
        node.shape = std::string(bracket.shape);
        break;
      }
    }
    // ":::name" sets the colour only when the name is one of kColors; other class names are read
    // and dropped.
    if (line.substr(at).starts_with(":::")) {
      at += 3;
      const std::size_t name = at;
      while (at < line.size() && id_char(line[at])) ++at;
      const std::string color(line.substr(name, at - name));
      if (known(kColors, color)) model.nodes[*index].color = color;
    }
    return index;
  }

  // A link and its label; nothing when the line goes on with no link.
  std::optional<std::string> link(std::string_view line, std::size_t& at) {
    // Accepts an optional head (<, o, x), a run of at least two of "-", "=" and ".", then either a
    // "-- text -->" label or an end head (>, o, x) not followed by an id character, so in "A
    // --oval" the o starts the next id. An optional |label|, quotes allowed, may follow. Fewer
    // than two link characters or an unclosed label gives nothing.
    spaces(line, at);
    std::size_t i = at;
    if (i < line.size() && (line[i] == '<' || line[i] == 'o' || line[i] == 'x') && i + 1 < line.size() &&
        (line[i + 1] == '-' || line[i + 1] == '=' || line[i + 1] == '.'))
      ++i;
    const std::size_t run = i;
    while (i < line.size() && (line[i] == '-' || line[i] == '=' || line[i] == '.')) ++i;
    if (i - run < 2) return std::nullopt;
    std::string label;
    const std::string_view dashes = line.substr(run, i - run);
    if ((dashes == "--" || dashes == "==" || dashes == "-.") && i < line.size() && line[i] == ' ') {
      // "-- text -->": the label runs to the link's end.
      std::size_t end = std::string_view::npos, after = 0;
      // The earliest of these endings closes the label. Example: "A -- yes --> B" gives " yes ",
      // which clean_text trims to "yes".
      for (std::string_view tail : {"-->", "---", "==>", "===", ".->", "-.-"}) {
        const auto found = line.find(tail, i);
        if (found != std::string_view::npos && found < end) end = found, after = found + tail.size();
      }
      if (end == std::string_view::npos) return std::nullopt;
      label = mermaid_unescape(line.substr(i, end - i));
      i = after;
    } else if (i < line.size() && (line[i] == '>' || line[i] == 'o' || line[i] == 'x') && !(i + 1 < line.size() && id_char(line[i + 1]))) {
      ++i;
    }
    spaces(line, i);
    if (i < line.size() && line[i] == '|') {
      const auto end = line.find('|', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      std::string_view inner = line.substr(i + 1, end - i - 1);
      if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"') inner = inner.substr(1, inner.size() - 2);
      label = mermaid_unescape(inner);
      i = end + 1;
    }
    at = i;
    return clean_text(label);
  }

  // A group "a & b".
  Result<std::vector<int>> group(std::string_view line, std::size_t& at) {
    // "a & b & c" answers all three shapes, in order.
    std::vector<int> out;
    for (;;) {
      auto index = reference(line, at);
      if (!index) return std::unexpected(index.error());
      out.push_back(*index);
      spaces(line, at);
      if (at < line.size() && line[at] == '&') {
        ++at;
        continue;
      }
      return out;
    }
  }

  // "A --> B --> C" makes A→B and B→C; with groups each left member links to each right member, so
  // "a & b --> c" makes a→c and b→c. Edges get no id here; from_mermaid numbers them all at the
  // end.
  Result<void> statement(std::string_view line) {
    std::size_t at = 0;
    auto left = group(line, at);
    if (!left) return std::unexpected(left.error());
    for (;;) {
      spaces(line, at);
      if (at >= line.size()) return {};
      auto label = link(line, at);
      if (!label) return fail("That Mermaid flowchart has a line this reader does not know: " + std::string(first_chars(line, 80)));
      auto right = group(line, at);
      if (!right) return std::unexpected(right.error());
      for (int a : *left)
        for (int b : *right) {
          if (model.edges.size() >= kMaxLines) return fail("A diagram holds at most " + std::to_string(kMaxLines) + " lines.");
          model.edges.push_back({{}, model.nodes[a].id, model.nodes[b].id, *label});
        }
      left = std::move(right);
    }
  }
};

// Trailing semicolons, which end Mermaid statements, go too.
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == ';')) text.remove_suffix(1);
  return std::string(text);
}

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// A line's statements: split at ";" outside quotes, where it does not end an entity such as "#quot;".
std::vector<std::string> statements_of(std::string_view line) {
  std::vector<std::string> out;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] != ';' || quoted) continue;
    std::size_t k = i;
    while (k > start && id_char(line[k - 1])) --k;
    // Example: in A[x #35; y]; B the first ";" closes "#35" and is kept, and the second splits.
    // Quotes are tracked by toggling on each '"', so a ";" inside a quoted label never splits.
    if (k < i && k > start && line[k - 1] == '#') continue;
    out.push_back(trim(line.substr(start, i - start)));
    start = i + 1;
  }
  out.push_back(trim(line.substr(start)));
  std::erase_if(out, [](const std::string& part) { return part.empty(); });
  return out;
}

}  // namespace

// Reads line by line. "%%" comments can set the layout, line style and single shapes; the first
// other line must start with flowchart or graph; class lines are kept for the end; styling, click,
// subgraph, end and direction lines are skipped while the lines inside a subgraph are still read.
// Shapes and classes apply after every statement, so they may name shapes defined later.
Result<Model> from_mermaid(std::string_view text) {
  if (count_chars(text) > kMaxInputChars) return fail("The Mermaid text is too long (over 100,000 characters).");
  Model model;
  Reader reader{model, {}};
  bool header = false;
  std::vector<std::pair<std::string, std::string>> shapes;  // from "%% shape" comments
  std::vector<std::pair<std::vector<std::string>, std::string>> classes;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const std::string line = trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line.empty()) continue;
    const auto words = words_of(line);
    if (line.starts_with("%%")) {
      const auto said = words_of(std::string_view(line).substr(2));
      if (said.size() == 2 && said[0] == "layout" && known(kLayouts, said[1])) model.layout = said[1];
      if (said.size() == 2 && said[0] == "lines" && known(kLineStyles, said[1])) model.lines = said[1];
      // A "%% shape" comment names a Mermaid id and wins over its bracket, restoring shapes
      // Mermaid has no bracket for.
      if (said.size() == 3 && said[0] == "shape" && known(kShapes, said[2])) shapes.emplace_back(said[1], said[2]);
      continue;
    }
    if (!header) {
      if (words[0] != "flowchart" && words[0] != "graph") return fail("That is not a Mermaid flowchart (it starts with flowchart or graph).");
      const std::string direction = words.size() > 1 ? words[1] : "TD";
      // LR and RL read as "right", any other direction or none as "down". The header overwrites a
      // layout comment met before it, so such a comment counts only after the header.
      model.layout = direction == "LR" || direction == "RL" ? "right" : "down";
      header = true;
      continue;
    }
    if (words[0] == "class" && words.size() >= 3) {
      std::vector<std::string> ids;
      std::string list = words[1];
      for (std::size_t at = 0; at <= list.size();) {
        const auto comma = list.find(',', at);
        ids.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        at = comma == std::string::npos ? list.size() + 1 : comma + 1;
      }
      classes.emplace_back(std::move(ids), words[2]);
      continue;
    }
    if (words[0] == "classDef" || words[0] == "style" || words[0] == "linkStyle" || words[0] == "click" || words[0] == "subgraph" ||
        words[0] == "end" || words[0] == "direction")
      continue;
    for (const auto& part : statements_of(line))
      if (auto read = reader.statement(part); !read) return std::unexpected(read.error());
  }
  if (!header) return fail("That is not a Mermaid flowchart (it starts with flowchart or graph).");
  for (const auto& [id, shape] : shapes)
    if (auto found = reader.seen.find(id); found != reader.seen.end()) model.nodes[found->second].shape = shape;
  for (const auto& [ids, color] : classes)
    for (const auto& id : ids)
      if (auto found = reader.seen.find(id); found != reader.seen.end() && known(kColors, color)) model.nodes[found->second].color = color;
  // Ids the page and new shapes rely on: "n" and a number stay, others are renamed in order.
  std::map<std::string, std::string> renamed;
  std::int64_t highest = 0;
  // Ids of "n" and up to eight digits are kept; next becomes one past the highest such number, and
  // every other id gets a new one in shape order. Example: shapes "n3" and "start" keep n3 and
  // turn start into n4, and the edges follow.
  for (const auto& node : model.nodes)
    if (node.id.size() > 1 && node.id[0] == 'n' && node.id.size() < 10 &&
        std::all_of(node.id.begin() + 1, node.id.end(), [](char c) { return c >= '0' && c <= '9'; }))
      highest = std::max<std::int64_t>(highest, std::stoll(node.id.substr(1)));
  model.next = highest + 1;
  for (auto& node : model.nodes) {
    const bool ours = node.id.size() > 1 && node.id[0] == 'n' && node.id.size() < 10 &&
                      std::all_of(node.id.begin() + 1, node.id.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!ours) node.id = renamed[node.id] = new_node_id(model);
  }
  for (auto& edge : model.edges) {
    if (renamed.contains(edge.from)) edge.from = renamed[edge.from];
    if (renamed.contains(edge.to)) edge.to = renamed[edge.to];
  }
  // Edges are renumbered from e1, and places are never read from Mermaid, so the model is always
  // laid out.
  renumber_edges(model);
  lay_out(model);
  if (auto fits = check_size(model); !fits) return std::unexpected(fits.error());
  return model;
}

// Writes what from_mermaid reads back: down as TD and the rest as LR, balanced and non-curved
// lines as comments, each shape with quoted escaped text (an empty text as one space, which
// clean_text drops on reading), edges as "-->" with an optional quoted label, and one class line
// per non-plain colour. Example: a green n1 reading Start gives n1("Start") and class n1 green.
std::string to_mermaid(const Model& model) {
  std::string out = std::string("flowchart ") + (model.layout == "down" ? "TD" : "LR") + "\n";
  if (model.layout == "balanced") out += "    %% layout balanced\n";
  if (model.lines != "curved") out += "    %% lines " + model.lines + "\n";
  for (const auto& node : model.nodes) {
    out += "    " + node.id + std::string(bracket_out(node.shape, false)) + "\"" +
           (node.text.empty() ? std::string(" ") : mermaid_escape(node.text)) + "\"" + std::string(bracket_out(node.shape, true)) + "\n";
    // Square brackets read back as a box, so every other shape written with them needs its shape
    // in a comment.
    if (bracket_out(node.shape, false) == "[" && node.shape != "box") out += "    %% shape " + node.id + " " + node.shape + "\n";
  }
  for (const auto& edge : model.edges)
    out += "    " + edge.from + " -->" + (edge.label.empty() ? "" : "|\"" + mermaid_escape(edge.label) + "\"|") + " " + edge.to + "\n";
  for (std::string_view color : kColors) {
    if (color == "plain") continue;
    std::string ids;
    for (const auto& node : model.nodes)
      if (node.color == color) ids += (ids.empty() ? "" : ",") + node.id;
    if (!ids.empty()) out += "    class " + ids + " " + std::string(color) + "\n";
  }
  return out;
}

// ---- drawing

namespace {

std::string hex_mix(std::string_view a, std::string_view b, double part_a) {
  auto channel = [](std::string_view hex, int k) { return std::stoi(std::string(hex.substr(1 + 2 * k, 2)), nullptr, 16); };
  char out[8];
  int rgb[3];
  for (int k = 0; k < 3; ++k) rgb[k] = static_cast<int>(std::round(channel(a, k) * part_a + channel(b, k) * (1 - part_a)));
  std::snprintf(out, sizeof out, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return out;
}

// accent and plain follow the page's colours; the other strokes are fixed.
std::string stroke_of(std::string_view color, const note_blocks::Colors& colors) {
  if (color == "accent") return colors.accent;
  if (color == "green") return "#16a34a";
  if (color == "amber") return "#d97706";
  if (color == "rose") return "#e11d48";
  if (color == "slate") return "#64748b";
  return colors.secondary;
}

struct Point {
  double x, y;
};

// The outline of one shape in its box, filled and stroked; a text shape has none, and rounded,
// like any shape not listed, is a rectangle with corner radius 12.
std::string outline_svg(const Node& node, const Size& size, const std::string& fill, const std::string& stroke) {
  const double x = node.x, y = node.y, w = size.w, h = size.h, cx = x + w / 2, cy = y + h / 2;
  const std::string paint = " fill=\"" + fill + "\" stroke=\"" + stroke + "\" stroke-width=\"1.5\"";
  auto n = [](double v) { return number(v); };
  auto polygon = [&](std::initializer_list<Point> points) {
    std::string list;
    for (const auto& p : points) list += (list.empty() ? "" : " ") + n(p.x) + "," + n(p.y);
    return "<polygon points=\"" + list + "\"" + paint + "/>";
  };
  auto rect = [&](double r, std::string extra = {}) {
    return "<rect x=\"" + n(x) + "\" y=\"" + n(y) + "\" width=\"" + n(w) + "\" height=\"" + n(h) + "\" rx=\"" + n(r) + "\"" + paint + extra + "/>";
  };
  const std::string& s = node.shape;
  if (s == "box") return rect(2);
  if (s == "ellipse") return "<ellipse cx=\"" + n(cx) + "\" cy=\"" + n(cy) + "\" rx=\"" + n(w / 2) + "\" ry=\"" + n(h / 2) + "\"" + paint + "/>";
  if (s == "diamond") return polygon({{cx, y}, {x + w, cy}, {cx, y + h}, {x, cy}});
  if (s == "parallelogram") {
    const double k = h * 0.35;
    return polygon({{x + k, y}, {x + w, y}, {x + w - k, y + h}, {x, y + h}});
  }
  if (s == "hexagon") {
    const double k = h * 0.3;
    return polygon({{x + k, y}, {x + w - k, y}, {x + w, cy}, {x + w - k, y + h}, {x + k, y + h}, {x, cy}});
  }
  if (s == "cylinder") {
    const double e = 8;
    // The filled body has both ends curving the same way; a second, unfilled arc curving the other
    // way across the top closes the lid, 8 units deep.
    return "<path d=\"M" + n(x) + "," + n(y + e) + " A" + n(w / 2) + "," + n(e) + " 0 0 1 " + n(x + w) + "," + n(y + e) + " V" +
           n(y + h - e) + " A" + n(w / 2) + "," + n(e) + " 0 0 1 " + n(x) + "," + n(y + h - e) + " Z\"" + paint + "/>" +
           "<path d=\"M" + n(x) + "," + n(y + e) + " A" + n(w / 2) + "," + n(e) + " 0 0 0 " + n(x + w) + "," + n(y + e) +
           "\" fill=\"none\" stroke=\"" + stroke + "\" stroke-width=\"1.5\"/>";
  }
  // A flat top and a wavy bottom: one quadratic curve to the middle, mirrored by its smooth
  // continuation back to the left.
  if (s == "document")
    return "<path d=\"M" + n(x) + "," + n(y) + " H" + n(x + w) + " V" + n(y + h - 8) + " Q" + n(x + w * 0.75) + "," + n(y + h - 20) + " " +
           n(cx) + "," + n(y + h - 8) + " T" + n(x) + "," + n(y + h - 8) + " Z\"" + paint + "/>";
  // The outline cuts the top right corner by 14 units; a second unfilled path draws the fold.
  if (s == "note")
    return "<path d=\"M" + n(x) + "," + n(y) + " H" + n(x + w - 14) + " L" + n(x + w) + "," + n(y + 14) + " V" + n(y + h) + " H" + n(x) +
           " Z\"" + paint + "/><path d=\"M" + n(x + w - 14) + "," + n(y) + " V" + n(y + 14) + " H" + n(x + w) + "\" fill=\"none\" stroke=\"" +
           stroke + "\" stroke-width=\"1.5\"/>";
  if (s == "text") return {};
  if (s == "cloud")
    return "<path d=\"M" + n(x + w * 0.22) + "," + n(y + h * 0.85) + " A" + n(w * 0.16) + "," + n(h * 0.22) + " 0 0 1 " + n(x + w * 0.12) + "," +
           n(y + h * 0.45) + " A" + n(w * 0.2) + "," + n(h * 0.26) + " 0 0 1 " + n(x + w * 0.42) + "," + n(y + h * 0.18) + " A" + n(w * 0.2) +
           "," + n(h * 0.26) + " 0 0 1 " + n(x + w * 0.8) + "," + n(y + h * 0.3) + " A" + n(w * 0.16) + "," + n(h * 0.24) + " 0 0 1 " +
           n(x + w * 0.86) + "," + n(y + h * 0.82) + " Z\"" + paint + "/>";
  // A head of radius 11 at the top and a rounded body from 26 units down, the 28 units size_of
  // added for it.
  if (s == "person")
    return "<circle cx=\"" + n(cx) + "\" cy=\"" + n(y + 12) + "\" r=\"11\"" + paint + "/><rect x=\"" + n(x) + "\" y=\"" + n(y + 26) +
           "\" width=\"" + n(w) + "\" height=\"" + n(h - 26) + "\" rx=\"14\"" + paint + "/>";
  if (s == "container") return rect(6, " stroke-dasharray=\"6 4\"");
  if (s == "table")
    return rect(3) + "<line x1=\"" + n(x) + "\" x2=\"" + n(x + w) + "\" y1=\"" + n(y + 22) + "\" y2=\"" + n(y + 22) + "\" stroke=\"" + stroke +
           "\"/>";
  // Three bars 6, 10 and 14 high in the stroke colour, standing 8 units above the bottom left.
  if (s == "chart") {
    std::string bars;
    for (int k = 0; k < 3; ++k) {
      const double bh = 6.0 + 4 * k;
      bars += "<rect x=\"" + n(x + 10 + 9 * k) + "\" y=\"" + n(y + h - 8 - bh) + "\" width=\"6\" height=\"" + n(bh) + "\" fill=\"" + stroke + "\"/>";
    }
    return rect(6) + bars;
  }
  return rect(12);
}

}  // namespace

// Draws in passes so lines sit under their labels and labels under shapes: edge paths first, their
// labels gathered and appended after every path, then each shape with its text. The viewBox is the
// model's box, so coordinates stay the model's own.
std::string svg_of(const Model& model, const note_blocks::Colors& colors) {
  const Box box = box_of(model);
  using note_blocks::escape_xml;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(box.w) + "\" height=\"" + number(box.h) + "\" viewBox=\"" +
                    number(box.x) + " " + number(box.y) + " " + number(box.w) + " " + number(box.h) + "\" font-family=\"sans-serif\">";
  svg += "<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" orient=\"auto\">"
         "<path d=\"M0,0 L10,5 L0,10 z\" fill=\"" + colors.secondary + "\"/></marker></defs>";
  svg += "<rect x=\"" + number(box.x) + "\" y=\"" + number(box.y) + "\" width=\"" + number(box.w) + "\" height=\"" + number(box.h) +
         "\" fill=\"" + colors.canvas + "\"/>";
  std::vector<Size> sizes;
  for (const auto& node : model.nodes) sizes.push_back(size_of(node));
  std::string labels;
  for (const auto& edge : model.edges) {
    const int a = index_of(model, edge.from), b = index_of(model, edge.to);
    if (a < 0 || b < 0) continue;
    const auto &na = model.nodes[a], &nb = model.nodes[b];
    const Point ca{na.x + sizes[a].w / 2, na.y + sizes[a].h / 2}, cb{nb.x + sizes[b].w / 2, nb.y + sizes[b].h / 2};
    // Lines leave along the layout's direction unless the shapes overlap that way.
    const double gap_x = std::abs(cb.x - ca.x) - (sizes[a].w + sizes[b].w) / 2;
    const double gap_y = std::abs(cb.y - ca.y) - (sizes[a].h + sizes[b].h) / 2;
    // In "down", shapes side by side on one row (gap_y below 0 and under gap_x) are joined across
    // and all others top to bottom; other layouts join across unless the shapes overlap
    // horizontally and gap_y is the larger.
    const bool across = model.layout == "down" ? !(gap_y > 0 || gap_y >= gap_x) : (gap_x > 0 || gap_x >= gap_y);
    Point s = ca, e = cb;
    if (across) {
      // The line runs from the middle of one facing side to the middle of the other.
      const double dir = cb.x >= ca.x ? 1 : -1;
      s.x += dir * sizes[a].w / 2;
      e.x -= dir * sizes[b].w / 2;
    } else {
      const double dir = cb.y >= ca.y ? 1 : -1;
      s.y += dir * sizes[a].h / 2;
      e.y -= dir * sizes[b].h / 2;
    }
    std::string d = "M" + number(s.x) + "," + number(s.y);
    const double mx = (s.x + e.x) / 2, my = (s.y + e.y) / 2;
    // straight is one segment; elbow turns at the midpoint; curved is a cubic whose control points
    // sit at the midpoint along the exit direction.
    if (model.lines == "straight") d += " L" + number(e.x) + "," + number(e.y);
    else if (model.lines == "elbow")
      d += across ? " H" + number(mx) + " V" + number(e.y) + " H" + number(e.x) : " V" + number(my) + " H" + number(e.x) + " V" + number(e.y);
    else
      d += across ? " C" + number(mx) + "," + number(s.y) + " " + number(mx) + "," + number(e.y) + " " + number(e.x) + "," + number(e.y)
                  : " C" + number(s.x) + "," + number(my) + " " + number(e.x) + "," + number(my) + " " + number(e.x) + "," + number(e.y);
    svg += "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + colors.secondary + "\" stroke-width=\"1.5\" marker-end=\"url(#arrow)\"/>";
    if (!edge.label.empty()) {
      // The label's backing box is 7 units a character plus 12, at most 200, centred on the line's
      // midpoint so it hides the line under the text; the text is cut to 40 characters.
      const double w = std::min<double>(200, static_cast<double>(count_chars(edge.label)) * 7 + 12);
      labels += "<rect x=\"" + number(mx - w / 2) + "\" y=\"" + number(my - 10) + "\" width=\"" + number(w) + "\" height=\"20\" rx=\"4\" fill=\"" +
                colors.canvas + "\"/><text x=\"" + number(mx) + "\" y=\"" + number(my + 4) + "\" text-anchor=\"middle\" font-size=\"12\" fill=\"" +
                colors.secondary + "\">" + escape_xml(std::string(first_chars(edge.label, 40))) + "</text>";
    }
  }
  svg += labels;
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    const auto& node = model.nodes[i];
    const Size& size = sizes[i];
    const std::string stroke = stroke_of(node.color, colors);
    // Plain shapes take the canvas fill, a plain sticky note a light amber; coloured ones their
    // stroke mixed 16% into the canvas.
    const std::string fill = node.color == "plain" ? (node.shape == "note" ? hex_mix("#d97706", colors.canvas, 0.18) : colors.canvas)
                                                   : hex_mix(stroke, colors.canvas, 0.16);
    svg += outline_svg(node, size, fill, stroke);
    const auto lines = text_lines(node.text);
    double middle = node.y + size.h / 2;
    // The text centre: a person's below the head, a container's near its top, a table's and
    // chart's under their 22-unit header, the chart's 8 higher to clear its bars.
    if (node.shape == "person") middle = node.y + 26 + (size.h - 26) / 2;
    else if (node.shape == "container") middle = node.y + 12 + static_cast<double>(lines.size()) * 9;
    else if (node.shape == "table" || node.shape == "chart") middle = node.y + 22 + (size.h - 22) / 2 - (node.shape == "chart" ? 8 : 0);
    // Lines are 18 apart and centred on `middle`, with 5 added to bring the baselines down.
    // Example: two lines with middle 100 sit at 96 and 114.
    double y = middle - (static_cast<double>(lines.size()) - 1) * 9 + 5;
    const bool bold = node.shape == "table";
    svg += "<text text-anchor=\"middle\" font-size=\"14\"" + std::string(bold ? " font-weight=\"600\"" : "") + " fill=\"" + colors.text + "\">";
    for (const auto& line : lines) {
      svg += "<tspan x=\"" + number(node.x + size.w / 2) + "\" y=\"" + number(y) + "\">" + escape_xml(line) + "</tspan>";
      y += 18;
    }
    svg += "</text>";
  }
  return svg + "</svg>";
}

// The page's view: the SVG as a base64 data URL (null with no shapes), the box, each shape with
// its size, the edges, layout, line style and Mermaid text; "folded" is always false here.
Json view_of(const Model& model, const note_blocks::Colors& colors) {
  const Box box = box_of(model);
  Json nodes = Json::array(), edges = Json::array();
  for (const auto& node : model.nodes) {
    const Size size = size_of(node);
    nodes.push_back({{"id", node.id}, {"x", node.x}, {"y", node.y}, {"w", size.w}, {"h", size.h}, {"text", node.text},
                     {"shape", node.shape}, {"color", node.color}, {"folded", false}});
  }
  for (const auto& edge : model.edges) edges.push_back({{"id", edge.id}, {"from", edge.from}, {"to", edge.to}, {"label", edge.label}});
  return Json{{"picture", model.nodes.empty() ? Json(nullptr) : Json("data:image/svg+xml;base64," + backup::to_base64(svg_of(model, colors)))},
              {"box", {{"x", box.x}, {"y", box.y}, {"w", box.w}, {"h", box.h}}},
              {"nodes", std::move(nodes)},
              {"edges", std::move(edges)},
              {"layout", model.layout},
              {"lines", model.lines},
              {"mermaid", to_mermaid(model)}};
}

// Null when the text does not read as a flowchart or holds no shape.
std::optional<std::string> mermaid_picture(std::string_view text, const note_blocks::Colors& colors) {
  auto model = from_mermaid(text);
  if (!model || model->nodes.empty()) return std::nullopt;
  return "data:image/svg+xml;base64," + backup::to_base64(svg_of(*model, colors));
}

// ---- the store

namespace {

// A shape's one line for the outline; line ends become spaces, and an empty text gives its shape's
// title.
std::string shape_line(const Node& node) {
  std::string text = node.text;
  std::ranges::replace(text, '\n', ' ');
  return text.empty() ? shape_title(node.shape) : text;
}

// The note's text: its shapes as a bulleted outline, in the tree's order.
std::string outline_text(const Model& model) {
  // Each shape once, under its tree parent, as "- " after two spaces per depth: "- Central idea",
  // then "  - First branch". Parents never loop and every shape has a root, so each shape appears.
  const Tree tree = tree_of(model);
  std::string out;
  std::function<void(int, int)> walk = [&](int i, int depth) {
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "- " + shape_line(model.nodes[i]) + "\n";
    for (int kid : tree.children[i]) walk(kid, depth + 1);
  };
  for (int root : tree.roots) walk(root, 0);
  return out;
}

struct Loaded {
  notes::NoteRef note;
  std::optional<Model> model;
};

// Fails when the id parameter, the note or its diagram row is missing; a row whose model does not
// read leaves `model` empty for the caller to report.
Result<Loaded> load(Context& context, const Json& params) {
  auto id = params::text(params, "id", 64);
  if (!id) return std::unexpected(id.error());
  auto note = notes::note_ref(context, *id);
  if (!note) return std::unexpected(note.error());
  if (!*note) return fail("That diagram no longer exists.");
  Loaded loaded{**note, std::nullopt};
  bool found = false;
  auto read = context.store.each("SELECT model FROM note_diagrams WHERE note = ?", {loaded.note.n}, [&](const Row& row) {
    found = true;
    loaded.model = model_of(parse_json(row.text(0)));
  });
  if (!read) return std::unexpected(read.error());
  if (!found) return fail("That note is not a diagram.");
  return loaded;
}

// The note is made with the tag "diagram" and the outline as its text; make_with's callback gets
// the new note's number and adds the diagram row for it. Answers the note's id.
Result<Json> make(Context& context, const std::string& title, const Model& model) {
  const std::string model_text = dump_json(model_json(model));
  auto id = notes::make_with(context, title, outline_text(model), Json::array({"diagram"}), [&](std::int64_t n) -> Result<void> {
    return context.store.exec("INSERT INTO note_diagrams (note, model) VALUES (?, ?)", {n, model_text});
  });
  if (!id) return std::unexpected(id.error());
  return Json{{"id", *id}};
}

}  // namespace

// Nothing when note n has no diagram row; a JSON null view when its model does not read.
Result<std::optional<Json>> note_view(Context& context, std::int64_t n, const note_blocks::Colors& colors) {
  std::optional<Json> view;
  auto read = context.store.each("SELECT model FROM note_diagrams WHERE note = ?", {n}, [&](const Row& row) {
    auto model = model_of(parse_json(row.text(0)));
    view = model ? view_of(*model, colors) : Json(nullptr);
  });
  if (!read) return std::unexpected(read.error());
  return view;
}

// The operation works on the model loaded from the store. Nothing is saved when it changes
// nothing, and the answer is then null; otherwise notes::rewrite writes the outline text, and its
// callback the model, and the new view is answered with any selection.
Result<Json> handle_diagram_op(Context& context, const Json& params) {
  auto loaded = load(context, params);
  if (!loaded) return std::unexpected(loaded.error());
  if (!loaded->model) return fail("This diagram could not be read.");
  if (!params.contains("op")) return fail("That is not a diagram operation.");
  Model& model = *loaded->model;
  auto applied = apply(model, params["op"]);
  if (!applied) return std::unexpected(applied.error());
  if (!applied->changed) return nullptr;
  const std::string model_text = dump_json(model_json(model));
  auto saved = notes::rewrite(context, loaded->note.n, loaded->note.title, outline_text(model), [&]() -> Result<void> {
    return context.store.exec("UPDATE note_diagrams SET model = ? WHERE note = ?", {model_text, loaded->note.n});
  });
  if (!saved) return std::unexpected(saved.error());
  Json answer{{"diagram", view_of(model, note_blocks::colors_of(params))}};
  if (!applied->select.empty()) answer["select"] = applied->select;
  return answer;
}

// Exports with default Colors, not the page's; a diagram with no shapes, or one that does not
// read, answers null.
Result<Json> handle_diagram_export(Context& context, const Json& params) {
  auto loaded = load(context, params);
  if (!loaded) return std::unexpected(loaded.error());
  if (!loaded->model || loaded->model->nodes.empty()) return nullptr;
  auto path = notes::write_export(context, loaded->note.title.empty() ? "Diagram" : loaded->note.title, "svg",
                                  svg_of(*loaded->model, note_blocks::Colors{}));
  if (!path) return std::unexpected(path.error());
  return Json{{"path", path->string()}};
}

Result<Json> handle_save_export(Context& context, const Json& params) {
  auto extension = params::text(params, "extension", 8);
  if (!extension) return std::unexpected(extension.error());
  if (*extension != "png") return fail("Only PNG pictures are saved this way.");
  auto data = params::text(params, "data");
  if (!data) return std::unexpected(data.error());
  // Refused before decoding: (kMaxPngBytes + 2) / 3 * 4 is the base64 length of kMaxPngBytes
  // bytes, since 3 bytes take 4 characters. The decoded size is checked again below.
  if (data->size() > (kMaxPngBytes + 2) / 3 * 4) return fail("The picture is too large to save (over 25 MB).");
  auto loaded = load(context, params);
  if (!loaded) return std::unexpected(loaded.error());
  auto bytes = backup::from_base64(*data);
  // The bytes must start with the eight-byte PNG signature.
  if (!bytes || !bytes->starts_with("\x89PNG\r\n\x1a\n")) return fail("That is not a PNG picture.");
  if (bytes->size() > kMaxPngBytes) return fail("The picture is too large to save (over 25 MB).");
  auto path = notes::write_export(context, loaded->note.title.empty() ? "Diagram" : loaded->note.title, "png", *bytes);
  if (!path) return std::unexpected(path.error());
  return Json{{"path", path->string()}};
}

// Only id, title and summary go to the page; the Mermaid text stays here.
Result<Json> handle_diagram_starters(Context&, const Json&) {
  Json list = Json::array();
  for (const auto& starter : kStarters) list.push_back({{"id", starter.id}, {"title", starter.title}, {"summary", starter.summary}});
  return list;
}

Result<Json> handle_diagram_new(Context& context, const Json& params) {
  if (auto checked = params::need_object(params); !checked) return std::unexpected(checked.error());
  // Each present key counts one, so two sources or none fail.
  const int given = params.contains("starter") + params.contains("outline") + params.contains("mermaid");
  if (given != 1) return fail("A diagram starts from one of a starter, an outline or Mermaid.");
  // The title is the first shape's line, up to 60 characters, or "Diagram" for an import with no
  // shapes, such as "flowchart LR" alone.
  auto first_title = [](const Model& model) {
    return model.nodes.empty() ? std::string("Diagram") : std::string(first_chars(shape_line(model.nodes.front()), 60));
  };
  if (params.contains("starter")) {
    auto id = params::text(params, "starter", 32);
    if (!id) return std::unexpected(id.error());
    for (const auto& starter : kStarters) {
      if (starter.id != *id) continue;
      auto model = from_mermaid(starter.mermaid);
      if (!model) return std::unexpected(model.error());
      // A starter keeps its own title rather than its first shape's text.
      return make(context, std::string(starter.title), *model);
    }
    return fail("That is not a diagram starter.");
  }
  const bool outline = params.contains("outline");
  auto text = params::text(params, outline ? "outline" : "mermaid", kMaxInputChars);
  if (!text) return std::unexpected(text.error());
  auto model = outline ? from_outline(*text) : from_mermaid(*text);
  if (!model) return std::unexpected(model.error());
  return make(context, first_title(*model), *model);
}

}  // namespace qm::host_side::diagrams
