// What a note reads as, beyond the Markdown blocks: forms, buttons and charts in fences, embedded notes,
// the titles a note links to, and the web page an export writes. Pure functions over the note's text;
// the store is reached only through the `Lookup` the caller gives.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"

namespace qm::host_side::note_blocks {

// Embeds are shown this many notes deep at most.
inline constexpr int kMaxEmbedDepth = 3;

// Colours of the pictures the host draws, each "#rrggbb"; anything else the page sends is replaced
// by a default, so no text of the request reaches a picture unchecked.
struct Colors {
  std::string accent = "#3b82f6", canvas = "#ffffff", text = "#1f2328", secondary = "#59636e",
              hairline = "#d0d7de", backdrop = "#ffffff";
  bool dark = false;
};
Colors colors_of(const Json& params);

struct Found {
  std::string id, title, content;
};
// The note of a title (compared without case), if any.
using Lookup = std::function<std::optional<Found>(std::string_view title)>;

// The blocks of a note's text: Markdown blocks, then each fence of language form, button or chart
// read, and each embed filled from `lookup` up to kMaxEmbedDepth deep. `chain` holds the ids of the
// notes already being shown (the note itself first), so an embed that leads back answers a message.
Json read(std::string_view content, const Colors& colors, const Lookup& lookup, std::vector<std::string> chain);

// The titles a note's blocks link to ([[links]] and embeds), each once (without case), in order.
std::vector<std::string> link_targets(const Json& blocks);

// A form fence's text read as a form; nothing when it has no field.
std::optional<Json> form_of(std::string_view text);

// What a button fence does. Only ever an edit of its own note.
struct Button {
  std::string title = "Button";
  std::string action = "append";  // append, insert (below the button), clearDone
  std::string text;               // with {date}, {time}, {clipboard}
};
Button button_of(std::string_view text);

// A chart fence drawn as an SVG `data:` address; nothing when it holds no number.
std::optional<std::string> chart_picture(std::string_view text, const Colors& colors);

// The note as a web page of its own: every text escaped, web links only http(s).
std::string html_page(std::string_view title, const Json& blocks);

std::string escape_xml(std::string_view text);

}  // namespace qm::host_side::note_blocks
