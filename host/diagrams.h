// Diagrams: notes whose drawing the host keeps (shapes, lines, layout), lays out and draws as SVG, and
// reads from and writes as a Mermaid flowchart. The choices are written at the top of diagrams.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "note_blocks.h"

namespace qm::host_side::diagrams {

inline constexpr std::size_t kMaxShapes = 300;
inline constexpr std::size_t kMaxLines = 600;
inline constexpr std::int64_t kMaxShapeChars = 300;
inline constexpr std::int64_t kMaxInputChars = 100'000;
// The drawing's extent in diagram units: the page's PNG is twice this, so it stays within 32,000 pixels
// a side and 96 million pixels (a canvas of WebKit holds up to 32,767 a side).
inline constexpr double kMaxBoxSide = 16000;
inline constexpr double kMaxBoxArea = 24'000'000;
inline constexpr std::size_t kMaxPngBytes = 25 * 1024 * 1024;

struct Node {
  std::string id, text, shape = "rounded", color = "plain";
  double x = 0, y = 0;
};
struct Edge {
  std::string id, from, to, label;
};
struct Model {
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::string layout = "right", lines = "curved";
  std::int64_t next = 1;
};

Json model_json(const Model& model);
std::optional<Model> model_of(const Json& json);

// Places every shape afresh by the model's layout.
void lay_out(Model& model);
Result<Model> from_outline(std::string_view text);
Result<Model> from_mermaid(std::string_view text);
std::string to_mermaid(const Model& model);
std::string svg_of(const Model& model, const note_blocks::Colors& colors);
// The view the page draws (see the README's "Diagrams").
Json view_of(const Model& model, const note_blocks::Colors& colors);
// A `mermaid` fence drawn as a picture; nothing when it is not a flowchart this reader knows.
std::optional<std::string> mermaid_picture(std::string_view text, const note_blocks::Colors& colors);

struct Applied {
  bool changed = false;
  std::string select;
};
// Applies one operation; an operation that leaves the model as it was answers changed false.
Result<Applied> apply(Model& model, const Json& op);

// The view of a note's diagram, when the note is one (null when its drawing cannot be read).
Result<std::optional<Json>> note_view(Context& context, std::int64_t n, const note_blocks::Colors& colors);
// The "diagrams" filter: SQL that holds for a diagram note's row (its column `n`).
inline constexpr std::string_view kIsDiagramSql = "n IN (SELECT note FROM note_diagrams)";

Result<Json> handle_diagram_op(Context& context, const Json& params);
Result<Json> handle_diagram_export(Context& context, const Json& params);
Result<Json> handle_save_export(Context& context, const Json& params);
Result<Json> handle_diagram_starters(Context& context, const Json& params);
Result<Json> handle_diagram_new(Context& context, const Json& params);

}  // namespace qm::host_side::diagrams
