// Diagrams against the real host: made from a starter, an outline and Mermaid; every operation; Mermaid
// written and read back; exports; hostile texts kept out of the drawing's markup.
#include <fstream>
#include <functional>
#include <sstream>

#include "backup_archive.h"
#include "host_process.h"

namespace qm::host_test {
namespace {

// Checks that the picture is a base64 SVG data address, and returns the decoded markup, or an
// empty string if decoding fails.
std::string svg_of(const Json& picture) {
  const std::string address = picture.get<std::string>();
  const std::string_view prefix = "data:image/svg+xml;base64,";
  EXPECT_TRUE(address.starts_with(prefix)) << address.substr(0, 40);
  return host_side::backup::from_base64(std::string_view(address).substr(prefix.size())).value_or("");
}

// Reads a whole file as raw bytes, so the PNG's bytes compare exactly.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes a diagram note and returns its id, or an empty string when the answer carries none.
std::string made(HostProcess& host, const Json& params) {
  const Json answer = host.result("diagramNew", params);
  EXPECT_TRUE(answer.is_object()) << answer;
  return answer.value("id", std::string());
}

// The diagram part of a note as `noteGet` returns it. It is absent for a plain note.
Json view(HostProcess& host, const std::string& id) { return host.result("noteGet", {{"id", id}})["diagram"]; }

std::vector<std::string> texts(const Json& diagram) {
  std::vector<std::string> out;
  for (const auto& node : diagram["nodes"]) out.push_back(node["text"].get<std::string>());
  return out;
}

// Shapes, their texts and the lines between them, by text, so two reads of the same drawing compare equal.
Json shape_of(const Json& diagram) {
  // Positions and sizes are left out, so only ids, texts, shapes, colours, lines, the layout and
  // the line style are compared.
  Json nodes = Json::array(), edges = Json::array();
  for (const auto& node : diagram["nodes"]) nodes.push_back({node["id"], node["text"], node["shape"], node["color"]});
  for (const auto& edge : diagram["edges"]) edges.push_back({edge["from"], edge["to"], edge["label"]});
  return {nodes, edges, diagram["layout"], diagram["lines"]};
}

// The expected outline result: bullets, numbering and indentation are read as nesting, giving
// Trip→Packing, Packing→Socks and Trip→Tickets. The unindented "After" has no line, so there are 5
// shapes and 3 lines. For the Mermaid text: B→C, B→A and the fan-out "C & A --> D" add to A→B for
// 5 lines. The title is the first shape's text.
TEST(HostDiagrams, MadeFromAStarterAnOutlineAndMermaid) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const Json starters = host.result("diagramStarters");
  // At least two starters are expected, each with a non-empty summary.
  ASSERT_GE(starters.size(), 2u);
  for (const auto& starter : starters) EXPECT_FALSE(starter["summary"].get<std::string>().empty());

  struct Case {
    Json params;
    std::string title;
    std::vector<std::string> texts;
    std::size_t edges;
    std::string layout;
  };
  const Case cases[] = {
      {{{"starter", "mindmap"}}, "Mind map", {"Central idea", "First branch", "Second branch", "Third branch", "Fourth branch"}, 4, "balanced"},
      {{{"outline", "Trip\n  - Packing\n      Socks\n  2. Tickets\n\nAfter"}}, "Trip", {"Trip", "Packing", "Socks", "Tickets", "After"}, 3, "right"},
      {{{"mermaid", "graph TD\n  A[Start] --> B{Ok?}\n  B -->|yes| C((Done)); B -- no --> A\n  C & A --> D"}},
       "Start", {"Start", "Ok?", "Done", "D"}, 5, "down"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.params.dump());
    const std::string id = made(host, row.params);
    const Json note = host.result("noteGet", {{"id", id}});
    EXPECT_EQ(note["meta"]["title"], row.title);
    EXPECT_EQ(note["meta"]["tags"], Json::array({"diagram"}));
    const Json& diagram = note["diagram"];
    EXPECT_EQ(texts(diagram), row.texts);
    EXPECT_EQ(diagram["edges"].size(), row.edges);
    EXPECT_EQ(diagram["layout"], row.layout);
    EXPECT_NE(svg_of(diagram["picture"]).find("<svg"), std::string::npos);
    // Laid out: no two shapes overlap, and every one lies in the box.
    const Json& box = diagram["box"];
    // Two shapes are apart when one lies wholly left of, right of, above or below the other.
    // Touching edges count as apart.
    const auto& nodes = diagram["nodes"];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const Json& a = nodes[i];
      EXPECT_GE(a["x"].get<double>(), box["x"].get<double>());
      EXPECT_LE(a["y"].get<double>() + a["h"].get<double>(), box["y"].get<double>() + box["h"].get<double>());
      for (std::size_t j = i + 1; j < nodes.size(); ++j) {
        const Json& b = nodes[j];
        const bool apart = a["x"].get<double>() + a["w"].get<double>() <= b["x"].get<double>() ||
                           b["x"].get<double>() + b["w"].get<double>() <= a["x"].get<double>() ||
                           a["y"].get<double>() + a["h"].get<double>() <= b["y"].get<double>() ||
                           b["y"].get<double>() + b["h"].get<double>() <= a["y"].get<double>();
        EXPECT_TRUE(apart) << a << " " << b;
      }
    }
  }
  // The blank starter has no picture yet.
  EXPECT_EQ(view(host, made(host, {{"starter", "blank"}}))["picture"], nullptr);

  const Json listed = host.result("notesList", {{"filter", "diagrams"}});
  EXPECT_EQ(listed["diagrams"], true);
  // The four diagrams made here are the three cases and the blank one.
  EXPECT_EQ(listed["items"].size(), 4u);
  EXPECT_EQ(listed["counts"]["diagrams"], 4);

  // Refused inputs: an unknown starter; a blank outline; a Mermaid kind other than a flowchart; an
  // unclosed bracket; two sources at once; no source; and an outline of 100,001 characters.
  for (const Json& bad : {Json{{"starter", "nope"}}, Json{{"outline", "  \n\n"}}, Json{{"mermaid", "sequenceDiagram\nA->>B: hi"}},
                          Json{{"mermaid", "flowchart LR\nA[open"}}, Json{{"outline", "x"}, {"mermaid", "flowchart LR"}}, Json::object(),
                          Json{{"outline", std::string(100'001, 'a')}}})
    EXPECT_FALSE(host.error("diagramNew", bad).empty()) << bad.dump().substr(0, 80);
  // Over the shape cap.
  std::string many;
  // 301 lines make 301 shapes, one over the cap.
  for (int i = 0; i < 301; ++i) many += "idea " + std::to_string(i) + "\n";
  EXPECT_FALSE(host.error("diagramNew", {{"outline", many}}).empty());
}

// The operations run in order, each on the diagram the one before left. New shapes take the next
// number, n4 onward. Each operation is expected to push notesChanged once, return the diagram and
// the id to select, and save exactly the diagram it returned.
TEST(HostDiagrams, EveryOperationOnce) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string id = made(host, {{"outline", "Root\n  A\n  B"}});  // n1, n2, n3
  // Finds a shape by id, or returns a null Json when the shape is gone.
  auto node = [](const Json& diagram, std::string_view node_id) {
    for (const auto& item : diagram["nodes"])
      if (item["id"] == node_id) return item;
    return Json();
  };
  struct Case {
    Json op;
    std::string select;  // "" when none
    std::function<void(const Json& before, const Json& after)> check;
  };
  const Case cases[] = {
      {{{"kind", "add"}, {"shape", "cylinder"}, {"from", "n2"}}, "n4",
       [&](const Json&, const Json& d) {
         EXPECT_EQ(node(d, "n4")["shape"], "cylinder");
         EXPECT_EQ(d["edges"].back()["from"], "n2");
       }},
      {{{"kind", "child"}, {"id", "n3"}}, "n5", [&](const Json&, const Json& d) { EXPECT_EQ(d["edges"].back(), Json({{"id", "e4"}, {"from", "n3"}, {"to", "n5"}, {"label", ""}})); }},
      {{{"kind", "sibling"}, {"id", "n5"}}, "n6", [&](const Json&, const Json& d) { EXPECT_EQ(d["edges"].back()["from"], "n3"); }},
      {{{"kind", "connect"}, {"from", "n4"}, {"to", "n6"}}, "",
       [&](const Json& b, const Json& d) { EXPECT_EQ(d["edges"].size(), b["edges"].size() + 1); }},
      {{{"kind", "color"}, {"ids", {"n1", "n2"}}, {"color", "rose"}}, "",
       [&](const Json&, const Json& d) { EXPECT_EQ(node(d, "n2")["color"], "rose"); }},
      {{{"kind", "shape"}, {"ids", {"n1"}}, {"shape", "person"}}, "",
       [&](const Json&, const Json& d) { EXPECT_EQ(node(d, "n1")["shape"], "person"); }},
      {{{"kind", "layout"}, {"layout", "down"}}, "", [&](const Json&, const Json& d) {
         EXPECT_EQ(d["layout"], "down");
         EXPECT_LT(node(d, "n1")["y"].get<double>(), node(d, "n2")["y"].get<double>());
       }},
      {{{"kind", "lines"}, {"lines", "elbow"}}, "", [&](const Json&, const Json& d) { EXPECT_EQ(d["lines"], "elbow"); }},
      {{{"kind", "move"}, {"ids", {"n2", "n3"}}, {"dx", 15}, {"dy", -4}}, "", [&](const Json& b, const Json& d) {
         // Only the listed shapes move, by exactly dx and dy. n1 keeps its x.
         EXPECT_EQ(node(d, "n2")["x"].get<double>(), node(b, "n2")["x"].get<double>() + 15);
         EXPECT_EQ(node(d, "n3")["y"].get<double>(), node(b, "n3")["y"].get<double>() - 4);
         EXPECT_EQ(node(d, "n1")["x"], node(b, "n1")["x"]);
       }},
      {{{"kind", "tidy"}}, "", [&](const Json& b, const Json& d) { EXPECT_NE(node(d, "n2")["x"], node(b, "n2")["x"]); }},
      {{{"kind", "text"}, {"id", "n4"}, {"text", "Store\nof\tthings"}}, "",
       [&](const Json&, const Json& d) { EXPECT_EQ(node(d, "n4")["text"], "Store\nof things"); }},
      {{{"kind", "duplicate"}, {"ids", {"n3", "n5"}}}, "n7", [&](const Json& b, const Json& d) {
         EXPECT_EQ(d["nodes"].size(), b["nodes"].size() + 2);
         EXPECT_EQ(d["edges"].back()["from"], "n7");  // the line between the two comes along
         // The copies are expected to sit 24 to the right of their originals.
         EXPECT_EQ(node(d, "n7")["x"].get<double>(), node(d, "n3")["x"].get<double>() + 24);
       }},
      {{{"kind", "delete"}, {"ids", {"n3"}}}, "", [&](const Json&, const Json& d) {
         EXPECT_TRUE(node(d, "n3").is_null());
         for (const auto& edge : d["edges"]) EXPECT_TRUE(edge["from"] != "n3" && edge["to"] != "n3");
       }},
  };
  Json before = view(host, id);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.op.dump());
    const auto reply = host.call("diagramOp", {{"id", id}, {"op", row.op}});
    EXPECT_EQ(push_names(reply.before), std::vector<std::string>{"notesChanged"});
    const Json answer = reply.message.value("result", Json());
    ASSERT_TRUE(answer.is_object()) << reply.message;
    EXPECT_EQ(answer.value("select", std::string()), row.select);
    row.check(before, answer["diagram"]);
    EXPECT_EQ(view(host, id), answer["diagram"]);  // kept
    before = answer["diagram"];
  }
  // Nothing changed answers null and tells no one; a bad operation is refused.
  const auto unchanged = host.call("diagramOp", {{"id", id}, {"op", {{"kind", "lines"}, {"lines", "elbow"}}}});
  EXPECT_EQ(unchanged.message["result"], nullptr);
  EXPECT_TRUE(push_names(unchanged.before).empty());
  EXPECT_EQ(host.result("diagramOp", {{"id", id}, {"op", {{"kind", "connect"}, {"from", "n1"}, {"to", "n1"}}}}), nullptr);
  // Refused operations: an unknown kind; a colour holding markup; a fractional move; a child of a
  // missing shape; and a move of 20000.
  for (const Json& bad : {Json{{"kind", "explode"}}, Json{{"kind", "color"}, {"ids", {"n1"}}, {"color", "red\"/><script>"}},
                          Json{{"kind", "move"}, {"ids", {"n1"}}, {"dx", 1.5}, {"dy", 0}}, Json{{"kind", "child"}, {"id", "n99"}},
                          Json{{"kind", "move"}, {"ids", {"n1"}}, {"dx", 20000}, {"dy", 0}}})
    EXPECT_FALSE(host.error("diagramOp", {{"id", id}, {"op", bad}}).empty()) << bad;
  // A plain note is no diagram.
  const std::string plain =
      host.result("noteSave", {{"id", nullptr}, {"title", "Plain"}, {"content", "x"}, {"force", false}})["id"].get<std::string>();
  EXPECT_FALSE(host.error("diagramOp", {{"id", plain}, {"op", {{"kind", "tidy"}}}}).empty());
  EXPECT_FALSE(host.result("noteGet", {{"id", plain}}).contains("diagram"));
}

// The source uses #quot; and #35; escapes, labelled lines, a fan-out with "&" and classes. After
// the operations add a shape Mermaid cannot write, a two-line text with quotes, a pipe, an
// ampersand and markup, person shapes, a layout and a line style, the exported Mermaid read back
// must export the same Mermaid and the same shapes.
TEST(HostDiagrams, MermaidOutAndBackInEqual) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string id = made(host, {{"mermaid",
                                      "flowchart LR\n"
                                      "  s([\"Say #quot;hi#quot; #35;1\"]) -->|go on| d{Pick}\n"
                                      "  d -- left --> p[/In/] & c[(Rows)]\n"
                                      "  d --> h{{Hex}}:::amber\n"
                                      "  class s green"}});
  // Shapes Mermaid has no syntax for, colours, a text over two lines, other lines and layout.
  const Json ops[] = {{{"kind", "add"}, {"shape", "cloud"}, {"from", "n1"}},
                      {{"kind", "text"}, {"id", "n1"}, {"text", "Say \"hi\" #1 <b>\nand | more & so"}},
                      {{"kind", "shape"}, {"ids", {"n2", "n3"}}, {"shape", "person"}},
                      {{"kind", "layout"}, {"layout", "balanced"}},
                      {{"kind", "lines"}, {"lines", "straight"}}};
  // If any operation is refused, the round trip means nothing, so the test stops.
  for (const auto& op : ops) ASSERT_TRUE(host.result("diagramOp", {{"id", id}, {"op", op}}).is_object()) << op;
  const Json first = view(host, id);
  EXPECT_EQ(first["nodes"][0]["text"], "Say \"hi\" #1 <b>\nand | more & so");
  // Shapes are numbered in the order they first appear (s, d, p, c, h), so index 4 is h, with the
  // amber class.
  EXPECT_EQ(first["nodes"][4]["color"], "amber");
  EXPECT_EQ(first["edges"][0]["label"], "go on");
  const Json again = view(host, made(host, {{"mermaid", first["mermaid"]}}));
  EXPECT_EQ(again["mermaid"], first["mermaid"]);
  EXPECT_EQ(shape_of(again), shape_of(first));
}

TEST(HostDiagrams, ExportsWriteSafeNewFiles) {
  TempDir dir, home;
  // HOME is pointed at an empty directory, so that is where the exports are expected to land.
  HostProcess host(HostProcess::data_dir_args(dir.path()), {"HOME=" + home.path().string()});
  const std::string id = made(host, {{"outline", "../a/b\x01 plan\n  step"}});
  // The control byte in the title is expected to become a space.
  EXPECT_EQ(host.result("noteGet", {{"id", id}})["meta"]["title"], "../a/b  plan");

  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";
  const std::string data = host_side::backup::to_base64(png);
  const Json first = host.result("saveExport", {{"id", id}, {"extension", "png"}, {"data", data}});
  const Json second = host.result("saveExport", {{"id", id}, {"extension", "png"}, {"data", data}});
  // The file name drops the dots and slashes of the title. A second export of the same name gets "
  // (2)" rather than overwriting the first.
  EXPECT_EQ(first, Json({{"path", (home.path() / "ab  plan.png").string()}}));
  EXPECT_EQ(second, Json({{"path", (home.path() / "ab  plan (2).png").string()}}));
  EXPECT_EQ(read_file(first["path"].get<std::string>()), png);

  struct Bad {
    const char* why;
    Json params;
  };
  const Bad bad[] = {
      {"svg", {{"id", id}, {"extension", "svg"}, {"data", data}}},
      {"a path", {{"id", id}, {"extension", "../png"}, {"data", data}}},
      {"not a PNG", {{"id", id}, {"extension", "png"}, {"data", host_side::backup::to_base64("<svg onload=x>")}}},
      {"not base64", {{"id", id}, {"extension", "png"}, {"data", "%%%"}}},
      {"oversized", {{"id", id}, {"extension", "png"}, {"data", data + std::string(35'000'000, 'A')}}},
      {"no note", {{"id", "gone"}, {"extension", "png"}, {"data", data}}},
  };
  for (const auto& row : bad) EXPECT_FALSE(host.error("saveExport", row.params).empty()) << row.why;
  // Only the two PNGs exist, so none of the refused calls left a file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 2);

  const Json svg = host.result("diagramExport", {{"id", id}});
  EXPECT_EQ(svg, Json({{"path", (home.path() / "ab  plan.svg").string()}}));
  EXPECT_TRUE(read_file(svg["path"].get<std::string>()).starts_with("<svg"));
  // A blank diagram has no picture, so there is nothing to export and the answer is null.
  EXPECT_EQ(host.result("diagramExport", {{"id", made(host, {{"starter", "blank"}})}}), nullptr);
}

// The hostile text goes into a shape's text, and a similar one into a Mermaid fence inside a note.
// Neither SVG may hold a raw script, img or onload tag, and the script tag must appear in escaped
// form.
TEST(HostDiagrams, HostileTextsAreEscaped) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string hostile = "</text><script>alert(1)</script><img src=x onerror=\"y\">&amp;";
  const std::string id = made(host, {{"outline", "Root"}});
  const Json after = host.result("diagramOp", {{"id", id}, {"op", {{"kind", "text"}, {"id", "n1"}, {"text", hostile}}}});
  const std::string from_text = svg_of(after["diagram"]["picture"]);
  // A Mermaid label and a mermaid fence in a note go through the same drawing.
  const Json fence = host.result("notePreview", {{"content", "```mermaid\nflowchart LR\nA[\"</text><script>x</script>\"] -->|<svg onload=y>| B\n```"}});
  ASSERT_TRUE(fence[0].contains("picture")) << fence;
  for (const std::string& svg : {from_text, svg_of(fence[0]["picture"])}) {
    SCOPED_TRACE(svg);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_EQ(svg.find("<img"), std::string::npos);
    EXPECT_EQ(svg.find("<svg onload"), std::string::npos);
    EXPECT_NE(svg.find("&lt;script&gt;"), std::string::npos);
  }
  // The "&amp;" in the text is escaped again, so it is drawn as those literal characters.
  EXPECT_NE(from_text.find("&amp;amp;"), std::string::npos);
}

}  // namespace
}  // namespace qm::host_test
