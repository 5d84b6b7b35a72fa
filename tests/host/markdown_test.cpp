// Markdown read as note blocks and spans, as plain text, and through the host's preview methods.
#include "host_process.h"
#include "markdown.h"

namespace qm::host_test {
namespace {

namespace md = host_side::markdown;

struct BlocksCase {
  const char* name;
  std::string text;
  const char* blocks;  // JSON
};

TEST(Markdown, ReadsBlocksAndSpans) {
  // Some expectations to know before changing one. A code block's text drops both fence lines, and
  // an unclosed fence runs to the end. A table's "lines" skip the delimiter row (0, 2, 3). A
  // soft-wrapped paragraph keeps its first line's number and joins lines with one space. A run of
  // blank lines becomes one blank block at the first of them. The toc block lists the headings
  // that follow it.
  const BlocksCase cases[] = {
      {"headings, closing hashes and an underlined one", "# Title #\n## Sub *it*\nSetext\n===\n#nospace",
       R"j([{"kind":"heading","line":0,"level":1,"spans":[{"text":"Title"}]},
           {"kind":"heading","line":1,"level":2,"spans":[{"text":"Sub "},{"text":"it","italic":true}]},
           {"kind":"heading","line":2,"level":1,"spans":[{"text":"Setext"}]},
           {"kind":"text","line":4,"spans":[{"text":"#nospace"}]}])j"},
      {"nested items, numbers and tasks", "- one\n  - two\n    3) three\n- [ ] todo\n- [x] done **now**",
       R"j([{"kind":"item","line":0,"depth":0,"quote":0,"marker":"bullet","spans":[{"text":"one"}]},
           {"kind":"item","line":1,"depth":1,"quote":0,"marker":"bullet","spans":[{"text":"two"}]},
           {"kind":"item","line":2,"depth":2,"quote":0,"marker":"number","number":"3)","spans":[{"text":"three"}]},
           {"kind":"item","line":3,"depth":0,"quote":0,"marker":"task","checked":false,"spans":[{"text":"todo"}]},
           {"kind":"item","line":4,"depth":0,"quote":0,"marker":"task","checked":true,
            "spans":[{"text":"done "},{"text":"now","bold":true}]}])j"},
      {"a closed callout, its body, a deeper quote and the paragraph after",
       "> [!WARNING]- Careful\n> body *x*\n>> deeper\n\nafter",
       R"j([{"kind":"quote","line":0,"depth":1,"callout":"WARNING","fold":"closed","spans":[{"text":"Careful"}]},
           {"kind":"quote","line":1,"depth":1,"spans":[{"text":"body "},{"text":"x","italic":true}]},
           {"kind":"quote","line":2,"depth":2,"spans":[{"text":"deeper"}]},
           {"kind":"blank","line":3},
           {"kind":"text","line":4,"spans":[{"text":"after"}]}])j"},
      {"items inside a quote", "> - a\n> - [x] b",
       R"j([{"kind":"item","line":0,"depth":0,"quote":1,"marker":"bullet","spans":[{"text":"a"}]},
           {"kind":"item","line":1,"depth":0,"quote":1,"marker":"task","checked":true,"spans":[{"text":"b"}]}])j"},
      {"a fence with a language, then an unclosed one", "```python title=x\nprint(1)\n\n  x = `y`\n```\n~~~\n# not a heading",
       R"j([{"kind":"code","line":0,"language":"python","text":"print(1)\n\n  x = `y`","spans":[]},
           {"kind":"code","line":5,"language":"","text":"# not a heading","spans":[]}])j"},
      {"a table: escaped bar, short row padded, ticks kept raw",
       "| A | B |\n|---|:-:|\n| [x] shipped | `c` \\| d |\n| only |\nafter",
       R"j([{"kind":"table","line":0,
            "rows":[[[{"text":"A"}],[{"text":"B"}]],
                    [[{"text":"[x] shipped"}],[{"text":"c","code":true},{"text":" | d"}]],
                    [[{"text":"only"}],[]]],
            "cells":[["A","B"],["[x] shipped","`c` | d"],["only",""]],
            "lines":[0,2,3]},
           {"kind":"text","line":4,"spans":[{"text":"after"}]}])j"},
      {"a picture alone is an image; inside a line, its alt", "![A cat](pics/cat.png \"Cat\")\nSee ![icon](i.png) here",
       R"j([{"kind":"image","line":0,"alt":"A cat","src":"pics/cat.png"},
           {"kind":"text","line":1,"spans":[{"text":"See icon here"}]}])j"},
      {"links keep their address as data, whatever its scheme",
       "Read [the *docs*](https://x.org/a_(b) \"T\"), <https://y.org>, https://z.org/p. [[My Note|that note]], "
       "[[Plain]] and [x](javascript:alert(1))",
       R"j([{"kind":"text","line":0,"spans":[{"text":"Read "},
           {"text":"the ","link":"https://x.org/a_(b)"},{"text":"docs","italic":true,"link":"https://x.org/a_(b)"},
           {"text":", "},{"text":"https://y.org","link":"https://y.org"},{"text":", "},
           {"text":"https://z.org/p","link":"https://z.org/p"},{"text":". "},
           {"text":"that note","note":"My Note"},{"text":", "},{"text":"Plain","note":"Plain"},{"text":" and "},
           {"text":"x","link":"javascript:alert(1)"}]}])j"},
      {"raw HTML stays text", "<script>alert(1)</script>\n<img src=x onerror=alert(1)>\n<b>bold</b>",
       R"j([{"kind":"text","line":0,
            "spans":[{"text":"<script>alert(1)</script> <img src=x onerror=alert(1)> <b>bold</b>"}]}])j"},
      {"emphasis marks, and stars or underscores that mark nothing",
       "**bold** *it* ***both*** ~~gone~~ ==lit== snake_case_name ** not**",
       R"j([{"kind":"text","line":0,"spans":[{"text":"bold","bold":true},{"text":" "},{"text":"it","italic":true},
           {"text":" "},{"text":"both","bold":true,"italic":true},{"text":" "},{"text":"gone","strike":true},
           {"text":" "},{"text":"lit","highlight":true},{"text":" snake_case_name ** not**"}]}])j"},
      {"a mark never closed gives its stars back", "x **a *b** c",
       R"j([{"kind":"text","line":0,"spans":[{"text":"x "},{"text":"a *b","bold":true},{"text":" c"}]}])j"},
      {"escapes and code spans", "\\*not\\* ``a ` b`` `` ` `` unclosed ` tick",
       R"j([{"kind":"text","line":0,"spans":[{"text":"*not* "},{"text":"a ` b","code":true},{"text":" "},
           {"text":"`","code":true},{"text":" unclosed ` tick"}]}])j"},
      {"properties, contents, rule, maths and a toggle",
       "---\ntitle: Plan\ntags: a, b\n---\n[TOC]\n# One\n***\n$$\nx^2\n$$\n<details open>\n<summary>More *info*</summary>\n\n"
       "Hidden\n</details>\n## Two",
       R"j([{"kind":"properties","line":0,"items":[{"key":"title","value":"Plan"},{"key":"tags","value":"a, b"}]},
           {"kind":"toc","line":4,"headings":[{"level":1,"title":"One","line":5},{"level":2,"title":"Two","line":15}]},
           {"kind":"heading","line":5,"level":1,"spans":[{"text":"One"}]},
           {"kind":"rule","line":6},
           {"kind":"maths","line":7,"text":"x^2"},
           {"kind":"toggle","line":10,"open":true,"spans":[{"text":"More "},{"text":"info","italic":true}]},
           {"kind":"blank","line":12},
           {"kind":"text","line":13,"spans":[{"text":"Hidden"}]},
           {"kind":"heading","line":15,"level":2,"spans":[{"text":"Two"}]}])j"},
      {"one contents list; a second [TOC] is text", "# A\n[toc]\n[TOC]",
       R"j([{"kind":"heading","line":0,"level":1,"spans":[{"text":"A"}]},
           {"kind":"toc","line":1,"headings":[{"level":1,"title":"A","line":0}]},
           {"kind":"text","line":2,"spans":[{"text":"[TOC]"}]}])j"},
      {"soft-wrapped lines are one paragraph; blank lines one gap", "one\ntwo\r\n\n\n\nthree\n",
       R"j([{"kind":"text","line":0,"spans":[{"text":"one two"}]},{"kind":"blank","line":2},
           {"kind":"text","line":5,"spans":[{"text":"three"}]}])j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole-value equality: any key the reader adds or leaves out, and any change in block or span
    // order, fails the case.
    EXPECT_EQ(md::blocks(c.text), parse_json(c.blocks));
  }
}

// A line holding only ![[Title]] is an embed for notes; a clip's preview reads it as text, as before.
TEST(Markdown, EmbedLinesOnlyForNotes) {
  const std::string text = "![[ Plan | the plan ]]\n![[x]] and more\n![[]]";
  EXPECT_EQ(md::blocks(text, true), parse_json(R"j([
    {"kind":"embed","line":0,"target":"Plan"},
    {"kind":"text","line":1,"spans":[{"text":"!"},{"text":"x","note":"x"},{"text":" and more ![[]]"}]}])j"));
  // The default call leaves even the lone embed line as a text block.
  EXPECT_EQ(md::blocks(text)[0]["kind"], "text");
}

// Nesting a user controls is counted, not recursed into: these end, with the depth capped.
TEST(Markdown, DeepNestingIsCappedAndNeverRecursed) {
  // 200,000 quote markers before the text: one block comes back, its depth clamped to
  // md::kMaxDepth, with every marker stripped from the spans.
  const Json quote = md::blocks(std::string(200000, '>') + " deep");
  ASSERT_EQ(quote.size(), 1u);
  EXPECT_EQ(quote[0]["depth"], md::kMaxDepth);
  EXPECT_EQ(quote[0]["spans"], Json({{{"text", "deep"}}}));

  // Line i is indented by i spaces, so each item sits strictly deeper than the one before.
  std::string list;
  for (int i = 0; i < 100; ++i) list += std::string(static_cast<std::size_t>(i), ' ') + "- x\n";
  const Json items = md::blocks(list);
  ASSERT_EQ(items.size(), 100u);
  // The first table case gave depth 1 for two spaces, yet here one extra space is enough for a new
  // level: depth counts nesting steps, one per deeper item, not spaces.
  EXPECT_EQ(items[10]["depth"], 10);
  // Item 99 gets the same cap the quote hit, not 99.
  EXPECT_EQ(items[99]["depth"], md::kMaxDepth);

  // Each unit opens a link, emphasis, code span, tag or embed that never closes, repeated past
  // 200,000 bytes.
  for (const char* unit : {"[", "*", "`", "**", "[a](", "![", "[[", "<", "~~", "_a"}) {
    SCOPED_TRACE(unit);
    std::string text;
    while (text.size() < 200000) text += unit;
    const Json spans = md::spans(text);
    std::string read;
    // Joining every span's text must give back the input byte for byte.
    for (const auto& span : spans) read += span["text"].get<std::string>();
    EXPECT_TRUE(read == text) << "characters lost or changed";  // nothing matched, so every one is kept
  }
}

// A long table comes in blocks of at most 1,000 rows, so no one block grows with the text; a wide one
// keeps 64 columns, so short rows padded to the header cannot multiply the text.
TEST(Markdown, LongAndWideTablesStayBounded) {
  // Header row, delimiter, then 2,500 one-cell rows; data row i sits on source line i + 2.
  std::string text = "| a | b |\n|---|---|\n";
  for (int i = 0; i < 2500; ++i) text += "| " + std::to_string(i) + " |\n";
  // The blank line and "after" end the table: three table blocks, then a blank and a text block,
  // five in all.
  const Json blocks = md::blocks(text + "\nafter");
  ASSERT_EQ(blocks.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(blocks[i]["kind"], "table");
  // Only the first block starts with the header.
  EXPECT_EQ(blocks[0]["cells"][0], Json({"a", "b"}));
  // A one-cell row is padded with an empty cell to the header's two columns.
  EXPECT_EQ(blocks[0]["cells"][1], Json({"0", ""}));
  EXPECT_EQ(blocks[1]["line"], 1001);
  EXPECT_EQ(blocks[1]["cells"][0], Json({"999", ""}));
  // Rows 999 to 1,998 fill the second block, leaving 2,500 − 1,999 = 501 rows for the third.
  EXPECT_EQ(blocks[2]["rows"].size(), 501u);
  EXPECT_EQ(blocks[2]["lines"].back(), 2501);
  EXPECT_EQ(blocks[4]["kind"], "text");

  // The loop swaps each 'x' for "a" or "|", giving "|" then "a|" 200 times: a header of 200
  // columns.
  std::string wide = "|" + std::string(400, 'x') + "\n";
  for (std::size_t i = 0; i < 400; ++i) wide.replace(1 + i, 1, i % 2 ? "|" : "a");
  // A delimiter of one "|" and dashes as long as the header line, then two rows holding only "|".
  wide += std::string(wide.size() - 1, '-').replace(0, 1, "|") + "\n|\n|\n";
  const Json wide_blocks = md::blocks(wide);
  ASSERT_EQ(wide_blocks.size(), 1u);
  // Every row, header included, comes back with exactly 64 cells: the header is cut, and the empty
  // rows are padded only to 64.
  for (const auto& row : wide_blocks[0]["cells"]) EXPECT_EQ(row.size(), 64u);
}

// Markdown input and the exact string md::plain must return.
struct PlainCase {
  const char* name;
  std::string text;
  std::string plain;
};

// Expected strings use U+2022 for a bullet and U+2611/U+2610 for done and open tasks, and keep
// each item's indent and number. A callout with no title gives its type word, and table cells are
// joined by tabs. The blank line and the rule each become one empty line.
TEST(Markdown, PlainKeepsWordsListMarkersAndCode) {
  const PlainCase cases[] = {
      {"marks and addresses go", "# Title\n\nSome **bold** [link](https://x.org) and `code`.",
       "Title\n\nSome bold link and code."},
      {"list markers stay, tasks as boxes", "- a\n  - [x] b\n  - [ ] c\n7. d", "\u2022 a\n  \u2611 b\n  \u2610 c\n7. d"},
      {"quotes and callouts keep their words", "> [!note] Heads up\n> quoted\n> [!tip]", "Heads up\nquoted\ntip"},
      {"code and maths as written", "```js\nlet a = *1*;\n```\n$$ x_1 $$", "let a = *1*;\nx_1"},
      {"tables by tabs, pictures by alt, rules as a gap", "| A | B |\n|---|---|\n| 1 | **2** |\n![alt text](p.png)\n\n---\nend",
       "A\tB\n1\t2\nalt text\n\n\nend"},
      {"properties as key: value, contents dropped", "---\nwho: me\n---\n[TOC]\n<details>\n<summary>More</summary>\nx",
       "who: me\nMore\nx"},
      {"HTML as written", "<script>alert(1)</script>", "<script>alert(1)</script>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(md::plain(c.text), c.plain);
  }
}

// Source text, the expected byte length of the part preview_part returns, and whether it should
// report a cut.
struct PartCase {
  const char* name;
  std::string text;
  std::size_t size;
  bool cut;
};

TEST(Markdown, PreviewReadsUpToTheCapAtALineEnd) {
  const std::string line(9, 'a');  // 10 bytes with its line end
  // count lines of nine 'a's each, 10 bytes apiece.
  auto lines = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += line + "\n";
    return text;
  };
  // Long enough that no line end falls before the byte cap.
  std::string long_line;
  while (long_line.size() < md::kPreviewBytes + 10) long_line += "\u00E9";  // two bytes each
  // In the bytes case, kPreviewBytes − 50 'b's and a line end make kPreviewBytes − 49 bytes; the
  // 'c' line after it crosses the cap, so the part ends after that line end. In the last case no
  // line end is reached, so the part ends on a character boundary one byte short of the cap.
  const PartCase cases[] = {
      {"short", "# hi\nthere", 10, false},
      {"just the line count", lines(md::kPreviewLines), md::kPreviewLines * 10, false},
      {"a line past the line count", lines(md::kPreviewLines) + "x", md::kPreviewLines * 10, true},
      {"bytes past the cap, cut at the line end before it", std::string(md::kPreviewBytes - 50, 'b') + "\n" + std::string(100, 'c') + "\n",
       md::kPreviewBytes - 49, true},
      {"one long line, cut between characters", "x" + long_line, md::kPreviewBytes - 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case, so a true left from an earlier case cannot pass.
    bool cut = false;
    const std::string_view part = md::preview_part(c.text, cut);
    EXPECT_EQ(part.size(), c.size);
    EXPECT_EQ(cut, c.cut);
    // A cut must never split a multi-byte character.
    EXPECT_TRUE(is_valid_utf8(std::string(part)));
  }
}

// Stores a clip through the host's "copied" method and returns its id, or an empty string if the
// result has none.
std::string copy(HostProcess& host, const Json& params) { return host.result("copied", params).value("id", std::string()); }

TEST(HostMarkdown, PreviewAndPlainOfTextClipsOnly) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // A text clip holding markdown with a task, raw HTML and a link.
  const std::string note = copy(host, {{"text", "# Plan\n- [x] <script>alert(1)</script>\n[site](https://x.org)"}});
  // The preview wraps the blocks with a truncated flag; the script tag stays as span text and the
  // link address is kept as data.
  EXPECT_EQ(host.result("markdownPreview", {{"id", note}}),
            parse_json(R"j({"truncated":false,"blocks":[
              {"kind":"heading","line":0,"level":1,"spans":[{"text":"Plan"}]},
              {"kind":"item","line":1,"depth":0,"quote":0,"marker":"task","checked":true,
               "spans":[{"text":"<script>alert(1)</script>"}]},
              {"kind":"text","line":2,"spans":[{"text":"site","link":"https://x.org"}]}]})j"));
  // Plain text drops the heading hashes and the link address but shows the task as a checked box.
  EXPECT_EQ(host.result("markdownPlain", {{"id", note}}), "Plan\n\u2611 <script>alert(1)</script>\nsite");

  // Past the cap the preview stops at a line end and says so; plain reads the whole clip.
  std::string big;
  // Numbered items until the text passes kPreviewBytes, so the final line added below lies beyond
  // the cap.
  for (int i = 0; big.size() <= md::kPreviewBytes; ++i) big += "- item " + std::to_string(i) + "\n";
  big += "the **end**";
  const std::string long_clip = copy(host, {{"text", big}});
  const Json preview = host.result("markdownPreview", {{"id", long_clip}});
  EXPECT_EQ(preview["truncated"], true);
  ASSERT_FALSE(preview["blocks"].empty());
  // The preview stopped among the items, before the bold last line.
  EXPECT_EQ(preview["blocks"].back()["kind"], "item");
  // The cut also fell within kPreviewLines lines.
  EXPECT_LT(preview["blocks"].back()["line"].get<std::size_t>(), md::kPreviewLines);
  const std::string plain = host.result("markdownPlain", {{"id", long_clip}});
  // On failure the stream prints the last 40 characters of plain.
  EXPECT_TRUE(plain.starts_with("\u2022 item 0\n\u2022 item 1\n") && plain.ends_with("\nthe end")) << plain.substr(plain.size() - 40);

  // A clip carrying files; both methods read only text clips.
  const std::string files = copy(host, {{"text", "/tmp/a.md"}, {"files", {"/tmp/a.md"}}});
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  for (const char* method : {"markdownPreview", "markdownPlain"}) {
    SCOPED_TRACE(method);
    // A files clip and a well-formed id with no clip both answer null; only an id that does not
    // parse is an error.
    EXPECT_EQ(host.result(method, {{"id", files}}), nullptr);
    EXPECT_EQ(host.result(method, {{"id", unknown}}), nullptr);
    EXPECT_FALSE(host.error(method, {{"id", "not an id!"}}).empty());
  }
  // The host must exit with status 0 after all these calls.
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
