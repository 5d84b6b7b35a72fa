// Markdown read as note blocks and spans (what the Notes page and the clip preview draw), and as plain
// text. Pure functions, linear in the text: nothing recurses on the nesting the text asks for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "context.h"

namespace qm::host_side::markdown {

// Quote and list nesting beyond this reads as this deep.
inline constexpr int kMaxDepth = 32;
// The preview reads the clip's beginning only: at most this many bytes and lines, cut at a line end.
inline constexpr std::size_t kPreviewBytes = 200 * 1024;
inline constexpr std::size_t kPreviewLines = 5000;

// The blocks of a Markdown text, each with its 0-based `line`. With `embeds`, a line holding only
// ![[Title]] is an `embed` block with its `target` (notes read them; clip previews do not).
Json blocks(std::string_view text, bool embeds = false);
// The words of a list of spans, joined.
std::string spans_text(const Json& spans);
// The spans of one run of inline Markdown.
Json spans(std::string_view text);
// The text as it reads: marks, fences and addresses gone, words, list markers and code kept.
std::string plain(std::string_view text);
// The part of `text` the preview reads; `cut` tells whether that is less than all of it.
std::string_view preview_part(std::string_view text, bool& cut);

Result<Json> handle_markdown_preview(Context& context, const Json& params);
Result<Json> handle_markdown_plain(Context& context, const Json& params);

}  // namespace qm::host_side::markdown
