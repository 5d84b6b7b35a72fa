// Snippet files. Export writes {"format": "quillmoor-snippets", "version": 1, "snippets": [{name, keyword,
// group, body, unusable?}]} to ~/Downloads (else ~) as "Quillmoor snippets <date> <time>.json"; import
// source "quillMoor" reads it back. Imports never touch a path: the file arrives as Base64 bytes and its
// name only gives the type. Files over 8 MB, of a type the source does not take, that do not parse, or
// that hold no snippet answer {unreadable: true}. XML is read with expat: a DOCTYPE with an internal
// subset, any entity declaration or external entity is refused, so nothing is expanded or fetched.
#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "base/fd.h"
#include "jobs.h"
#include "clip_text.h"
#include "params.h"
#include "snippets.h"

namespace qm::host_side::snippets {

namespace {

// The decoded file may be at most this many bytes; import_file also derives its limit on the
// Base64 text from it before decoding anything.
constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;
// Each reader stops collecting at this many snippets, so a huge file cannot fill the store with
// more than this count.
constexpr std::size_t kMaxSnippets = 10000;
// PlistReader refuses a document nested deeper than this many open elements, which keeps its frame
// stack bounded.
constexpr std::size_t kMaxXmlDepth = 64;
constexpr std::string_view kFormat = "quillmoor-snippets";

// Accepts both the standard and the URL-safe alphabet, skips '=' and line breaks wherever they
// occur, and returns nothing on any other character. Each character adds 6 bits and a byte is
// emitted whenever 8 are held. For "TWFu" the held count runs 6, 12→4, 10→2, 8→0, which gives
// three bytes. A tail of fewer than 8 bits is dropped.
std::optional<std::string> from_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    if (c == '=' || c == '\n' || c == '\r') continue;
    const int v = value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      // Only the top 8 of the held bits are taken. Older bits that shift past the top of the
      // 32-bit word are never read again.
      out += static_cast<char>((bits >> held) & 0xff);
    }
  }
  return out;
}

// Drops a leading UTF-8 byte-order mark so that the JSON and CSV readers see the first real
// character.
std::string_view without_bom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

// A missing or non-string member reads as "", so the readers never fail on a wrongly typed field.
std::string text_member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

using Snippets = std::vector<Snippet>;

// Needs an object whose "format" equals kFormat and whose "snippets" is an array, or the result is
// nothing. Entries that are not objects are skipped, not refused.
std::optional<Snippets> read_quillmoor(std::string_view data) {
  Json file = parse_json(without_bom(data));
  if (!file.is_object() || text_member(file, "format") != kFormat || !file.contains("snippets") ||
      !file["snippets"].is_array())
    return std::nullopt;
  Snippets list;
  for (const auto& entry : file["snippets"]) {
    // Skipping instead of breaking still walks the rest of the array, but nothing more is added
    // once the cap is reached.
    if (!entry.is_object() || list.size() >= kMaxSnippets) continue;
    Snippet snippet{text_member(entry, "name"), text_member(entry, "keyword"), text_member(entry, "group"),
                    text_member(entry, "body"), text_member(entry, "unusable")};
    // A kind this build does not know is never run either.
    if (!snippet.unusable.empty() && snippet.unusable != "script" && snippet.unusable != "ai" &&
        snippet.unusable != "macOnly")
      snippet.unusable = "script";
    // The body is kept as written, because this format already uses the app's own placeholder
    // syntax.
    list.push_back(std::move(snippet));
  }
  return list;
}

// Raycast writes "{clipboard}", "{date}" and "{time}" as this app does, "{cursor}" where the caret goes
// and "{argument name="…" default="…"}" for a question; any other placeholder stays as text.
std::string raycast_body(std::string_view text) {
  // A lone "}" and any "{" with no later "}" pass through literal_body, so they become "}}" and
  // "{{" and read back as single braces.
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // The close is the first '}' after i. For "{a {b}" the inner text is "a {b", which matches
    // nothing and is kept as literal text.
    const auto close = text[i] == '{' ? text.find('}', i) : std::string_view::npos;
    if (close == std::string_view::npos) {
      out += literal_body(text.substr(i, 1));
      ++i;
      continue;
    }
    const std::string_view inner = text.substr(i + 1, close - i - 1);
    auto attribute = [&](std::string_view name) -> std::string {
      const std::string marker = std::string(name) + "=\"";
      auto start = inner.find(marker);
      if (start == std::string_view::npos) return {};
      start += marker.size();
      auto end = inner.find('"', start);
      return end == std::string_view::npos ? std::string() : std::string(inner.substr(start, end - start));
    };
    if (inner == "clipboard" || inner == "date" || inner == "time") {
      out += "{" + std::string(inner) + "}";
    } else if (inner == "cursor") {
    } else if (inner.starts_with("argument") && !attribute("name").empty()) {
      const std::string fallback = attribute("default");
      out += "{" + attribute("name") + (fallback.empty() ? "" : "=" + fallback) + "}";
    } else {
      // An unknown placeholder such as "{foo}" is written as "{{foo}}", so the snippet parser
      // shows it as the text "{foo}" instead of asking for it.
      out += literal_body(text.substr(i, close - i + 1));
    }
    i = close + 1;
  }
  return out;
}

// Takes either a bare array or an object holding one under "snippets". Entries without "text" are
// skipped, and every imported snippet has no group.
std::optional<Snippets> read_raycast(std::string_view data) {
  Json file = parse_json(without_bom(data));
  if (file.is_object() && file.contains("snippets")) file = file["snippets"];
  if (!file.is_array()) return std::nullopt;
  Snippets list;
  for (const auto& entry : file) {
    if (!entry.is_object() || !entry.contains("text") || list.size() >= kMaxSnippets) continue;
    list.push_back({text_member(entry, "name"), text_member(entry, "keyword"), "",
                    raycast_body(text_member(entry, "text")), ""});
  }
  return list;
}

// RFC 4180: commas, quoted fields with "" for a quote, CRLF or LF rows. Nothing when a quote is left open.
std::optional<std::vector<std::vector<std::string>>> csv_rows(std::string_view text) {
  // Starts with one empty row so that cells can always be appended to rows.back(). Empty input
  // ends as no rows after the pop at the end.
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote is one literal quote, and a single quote ends the quoted
      // part.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(cell));
      cell.clear();
    } else if (c == '\n' || c == '\r') {
      // A CR followed by LF counts as one row break, not two.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      rows.back().push_back(std::move(cell));
      cell.clear();
      rows.emplace_back();
    } else {
      cell += c;
    }
  }
  if (quoted) return std::nullopt;
  if (!cell.empty() || !rows.back().empty()) rows.back().push_back(std::move(cell));
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// TextExpander's fill-ins in the body language: "%clipboard", "%filltext:name=N:default=D%",
// "%fillarea:name=N…%", "%fillpopup:name=N:default=A:B%"; "%|" (the caret) goes. Other macros stay text.
std::string textexpander_body(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("%clipboard")) {
      out += "{clipboard}";
      // Ten is the length of "%clipboard". That macro has no closing '%' to consume.
      i += 10;
      continue;
    }
    if (rest.starts_with("%|")) {
      i += 2;
      continue;
    }
    if (rest.starts_with("%fill")) {
      // The search starts at 1 so that the opening '%' is not found as its own close.
      const auto close = rest.find('%', 1);
      if (close != std::string_view::npos) {
        std::vector<std::string> parts;
        // The inner text is split on ':'. For "%fillpopup:name=Size:default=M:L%" the parts are
        // fillpopup, name=Size, default=M and L. The options become M then L, and the output is
        // "{choice:Size=M,L}".
        std::string_view inner = rest.substr(1, close - 1);
        for (std::size_t start = 0; start <= inner.size();) {
          auto colon = inner.find(':', start);
          if (colon == std::string_view::npos) colon = inner.size();
          parts.emplace_back(inner.substr(start, colon - start));
          start = colon + 1;
        }
        std::string name, fallback;
        std::vector<std::string> options;
        for (std::size_t p = 1; p < parts.size(); ++p) {
          if (parts[p].starts_with("name=")) name = parts[p].substr(5);
          else if (parts[p].starts_with("default=")) options.push_back(fallback = parts[p].substr(8));
          else if (parts[0] == "fillpopup") options.push_back(parts[p]);
        }
        auto clean = [](std::string value) {
          // Braces, '=', '|' and ',' would end or split a placeholder in the snippet syntax, so
          // they are turned into spaces.
          std::ranges::replace_if(value, [](char c) { return c == '{' || c == '}' || c == '=' || c == '|' || c == ','; }, ' ');
          return value;
        };
        if (!name.empty()) {
          name = clean(name);
          if (parts[0] == "filltext") out += "{" + name + (fallback.empty() ? "" : "=" + clean(fallback)) + "}";
          else if (parts[0] == "fillarea") out += "{multiline:" + name + (fallback.empty() ? "" : "=" + clean(fallback)) + "}";
          else if (parts[0] == "fillpopup" && !options.empty()) {
            std::string joined;
            for (const auto& option : options) joined += (joined.empty() ? "" : ",") + clean(option);
            out += "{choice:" + name + "=" + joined + "}";
          } else {
            // A fill kind that is not handled, or a popup without options, is kept as literal
            // text, with its braces doubled.
            out += literal_body(rest.substr(0, close + 1));
          }
          i += close + 1;
          continue;
        }
      }
    }
    // Also reached by a "%fill" macro that has no name or no closing '%': its '%' is copied and
    // scanning goes on from the next byte.
    out += literal_body(text.substr(i, 1));
    ++i;
  }
  return out;
}

// Rows of keyword, text, name, group; a first row naming its columns is skipped.
std::optional<Snippets> read_csv(std::string_view data, bool textexpander) {
  // A quote left open makes the whole file unreadable, not just the row it is in.
  auto rows = csv_rows(without_bom(data));
  if (!rows) return std::nullopt;
  Snippets list;
  for (std::size_t i = 0; i < rows->size() && list.size() < kMaxSnippets; ++i) {
    auto& row = (*rows)[i];
    // A row needs at least a keyword and a text. The name falls back to the keyword, and the group
    // falls back to "".
    if (row.size() < 2) continue;
    if (i == 0) {
      const std::string head = fold(row[0]);
      // Only the first row can be a header, and only when its first cell, folded, is one of these
      // three words.
      if (head == "abbreviation" || head == "keyword" || head == "shortcut") continue;
    }
    list.push_back({row.size() > 2 ? row[2] : row[0], row[0], row.size() > 3 ? row[3] : "",
                    textexpander ? textexpander_body(row[1]) : literal_body(row[1]), ""});
  }
  return list;
}

// A property list read into JSON: dict -> object, array, string/date/data -> text, integer/real -> number,
// true/false.
class PlistReader {
 public:
  // Everything is parsed in one XML_Parse call marked final. The result is nothing if expat fails,
  // if a handler refused the document, or if no element ever closed at depth zero.
  std::optional<Json> read(std::string_view data) {
    Owned<XML_ParserStruct, XML_ParserFree> parser(XML_ParserCreate("UTF-8"));
    if (!parser) return std::nullopt;
    // Kept so that refuse() can stop the parser from inside a handler.
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetStartDoctypeDeclHandler(parser_, [](void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                               int has_internal_subset) {
      if (has_internal_subset) static_cast<PlistReader*>(self)->refuse();
    });
    XML_SetEntityDeclHandler(parser_, [](void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                         const XML_Char*, const XML_Char*, const XML_Char*) {
      static_cast<PlistReader*>(self)->refuse();
    });
    XML_SetExternalEntityRefHandler(parser_, [](XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                                const XML_Char*) { return static_cast<int>(XML_STATUS_ERROR); });
    XML_SetElementHandler(
        parser_, [](void* self, const XML_Char* name, const XML_Char**) { static_cast<PlistReader*>(self)->open(name); },
        [](void* self, const XML_Char*) { static_cast<PlistReader*>(self)->close(); });
    XML_SetCharacterDataHandler(parser_, [](void* self, const XML_Char* text, int length) {
      auto* reader = static_cast<PlistReader*>(self);
      // Character data goes to the innermost open element only. Whitespace collected inside dict
      // and array frames is never used.
      if (!reader->frames_.empty()) reader->frames_.back().text.append(text, static_cast<std::size_t>(length));
    });
    const bool parsed = XML_Parse(parser_, data.data(), static_cast<int>(data.size()), XML_TRUE) == XML_STATUS_OK;
    if (!parsed || refused_ || !root_) return std::nullopt;
    return root_;
  }

 private:
  // One open element: dict frames build an object and all other frames build an array. key holds
  // the last <key> seen in a dict, and text gathers the element's characters.
  struct Frame {
    std::string name;
    Json value;
    std::string key;
    std::string text;
  };

  void refuse() {
    refused_ = true;
    // Passing XML_FALSE makes the stop final, and XML_Parse then returns an error status.
    XML_StopParser(parser_, XML_FALSE);
  }
  void open(std::string_view name) {
    // A document with more than 64 open elements at once is refused as a whole.
    if (frames_.size() >= kMaxXmlDepth) return refuse();
    frames_.push_back({std::string(name), name == "dict" ? Json::object() : Json::array(), {}, {}});
  }
  void close() {
    if (frames_.empty()) return;
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    Json value;
    if (frame.name == "dict" || frame.name == "array") value = std::move(frame.value);
    else if (frame.name == "true" || frame.name == "false") value = frame.name == "true";
    else if (frame.name == "integer" || frame.name == "real") value = std::strtod(frame.text.c_str(), nullptr);
    else if (frame.name == "plist") value = frame.value.empty() ? Json() : frame.value[0];
    else value = frame.text;
    // The outermost element closing sets the result, whether or not it is a plist.
    if (frames_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& parent = frames_.back();
    if (parent.name == "dict") {
      // A <key> only names the next value, so the next non-key child is stored under it. A value
      // that comes before any key lands under "".
      if (frame.name == "key") parent.key = frame.text;
      else parent.value[parent.key] = std::move(value);
    } else if (parent.name == "array" || parent.name == "plist") {
      parent.value.push_back(std::move(value));
    }
  }

  XML_Parser parser_ = nullptr;
  std::vector<Frame> frames_;
  std::optional<Json> root_;
  bool refused_ = false;
};

// TextExpander snippet types: 2 AppleScript (needs a Mac), 3 shell script and 6 JavaScript (scripts).
void collect_textexpander(const Json& node, const std::string& group, Snippets& list) {
  // Checked on entry, and each call pushes at most once after this check, so the list never grows
  // past kMaxSnippets.
  if (list.size() >= kMaxSnippets) return;
  if (node.is_array()) {
    for (const auto& item : node) collect_textexpander(item, group, list);
    return;
  }
  if (!node.is_object()) return;
  // Any object with plainText or an abbreviation is a snippet. Every other object is treated as a
  // group and searched further.
  if (node.contains("plainText") || node.contains("abbreviation")) {
    const auto type = node.contains("snippetType") && node["snippetType"].is_number() ? node["snippetType"].get<int>() : 0;
    std::string unusable = type == 2 ? "macOnly" : type == 3 || type == 6 ? "script" : "";
    list.push_back({text_member(node, "label"), text_member(node, "abbreviation"), group,
                    unusable.empty() ? textexpander_body(text_member(node, "plainText")) : text_member(node, "plainText"),
                    unusable});
    return;
  }
  // An object's string "name" becomes the group for everything beneath it. Otherwise the enclosing
  // group carries on.
  const std::string inner = node.contains("name") && node["name"].is_string() ? node["name"].get<std::string>() : group;
  for (const auto& [key, value] : node.items()) collect_textexpander(value, inner, list);
}

std::optional<Snippets> read_textexpander(std::string_view data, std::string_view extension) {
  // A TextExpander CSV body gets its fill-in macros translated. Any other extension is parsed as a
  // property list.
  if (extension == "csv") return read_csv(data, true);
  PlistReader reader;
  auto root = reader.read(data);
  if (!root) return std::nullopt;
  Snippets list;
  collect_textexpander(*root, "", list);
  return list;
}

std::string extension_of(std::string_view name) {
  // Only the last path part counts, so a dot inside a directory name is never taken for the
  // extension.
  name = name.substr(name.find_last_of('/') == std::string_view::npos ? 0 : name.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  // A name with no dot, or one that starts with its only dot such as ".json", has no extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

std::filesystem::path export_folder(const HostInfo& info) {
  const char* home = std::getenv("HOME");
  // A missing or relative HOME is not used. Export then writes to the app's data directory.
  if (home == nullptr || *home != '/') return info.data_dir;
  std::error_code error;
  std::filesystem::path downloads = std::filesystem::path(home) / "Downloads";
  return std::filesystem::is_directory(downloads, error) ? downloads : std::filesystem::path(home);
}

Json unreadable() { return Json{{"unreadable", true}}; }

}  // namespace

Result<Json> handle_export_snippet_file(Context& context, const Json&) {
  auto list = all(context.store);
  if (!list) return std::unexpected(list.error());
  // With nothing to export, no file is created, and the empty path tells the caller so.
  if (list->empty()) return Json{{"path", ""}, {"count", 0}};
  Json snippets = Json::array();
  for (const auto& s : *list) {
    Json entry{{"name", s.name}, {"keyword", s.keyword}, {"group", s.group}, {"body", s.body}};
    if (!s.unusable.empty()) entry["unusable"] = s.unusable;
    snippets.push_back(std::move(entry));
  }
  const std::string text = dump_json(Json{{"format", kFormat}, {"version", 1}, {"snippets", snippets}}) + "\n";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
  const auto folder = export_folder(context.info);
  // O_EXCL never overwrites. When the stamped name exists, " (2)" through " (99)" are tried before
  // giving up.
  for (int n = 1; n < 100; ++n) {
    const auto path = folder / ("Quillmoor snippets " + std::string(stamp) + (n > 1 ? " (" + std::to_string(n) + ")" : "") + ".json");
    // O_NOFOLLOW refuses a symbolic link placed at the target name.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0 && errno == EEXIST) continue;
    if (fd.get() < 0) return fail("The snippets could not be written to " + folder.string() + ".");
    // write may accept only part of the text, so the loop goes on until everything is written.
    for (std::string_view rest = text; !rest.empty();) {
      const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
      if (written <= 0) {
        std::error_code ignored;
        // A failed write removes the partly written file so that no truncated export is left
        // behind.
        std::filesystem::remove(path, ignored);
        return fail("The snippets could not be written to " + path.string() + ".");
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return Json{{"path", path.string()}, {"count", list->size()}};
  }
  return fail("The snippets could not be written to " + folder.string() + ".");
}

namespace {

// On the job runner: parsing 8 MB and comparing thousands of snippets is no work for the worker.
Result<Json> import_file(JobContext& job, const std::string& source, const std::string& name, std::string data) {
  // Base64 text is checked against the encoded size of an 8 MB file before decoding. With integer
  // division this is 8388608 / 3 * 4 + 4 = 11184812 characters.
  if (data.size() > kMaxFileBytes / 3 * 4 + 4) return unreadable();
  const std::string extension = extension_of(name);
  auto bytes = from_base64(data);
  // Frees the encoded copy before the decoded bytes are parsed.
  data = std::string();
  if (!bytes || bytes->size() > kMaxFileBytes || !is_valid_utf8(*bytes)) return unreadable();
  std::optional<Snippets> list;
  if (source == "quillMoor") {
    if (extension == "json") list = read_quillmoor(*bytes);
  } else if (source == "raycast") {
    if (extension == "json") list = read_raycast(*bytes);
  } else if (source == "aText") {
    if (extension == "csv") list = read_csv(*bytes, false);
  } else if (extension == "textexpander" || extension == "xml" || extension == "plist" || extension == "csv") {
    list = read_textexpander(*bytes, extension);
  }
  if (!list || list->empty()) return unreadable();
  const Added added = add_imported(job.store, std::move(*list));
  // Pushed even when a later batch fails, because earlier batches are already committed.
  if (added.added > 0) job.writer.push("keywordsChanged");
  if (added.failure) return std::unexpected(*added.failure);
  return Json{{"added", added.added}, {"scripts", added.unusable}};
}

}  // namespace

void handle_import_snippet_file(Context& context, const Json& params, const Answer& answer) {
  auto source = params::text(params, "source", 32);
  auto name = params::text(params, "name", 1000);
  auto data = params::text(params, "data");
  if (!source) return answer(std::unexpected(source.error()));
  if (!name) return answer(std::unexpected(name.error()));
  if (!data) return answer(std::unexpected(data.error()));
  constexpr std::string_view kSources[] = {"quillMoor", "raycast", "aText", "textExpander"};
  // Checked before posting, so the job runner only sees known sources.
  if (std::ranges::find(kSources, *source) == std::end(kSources)) return answer(fail("Unknown import source."));
  // The decoded work runs later on the job runner. answer is copied into the job and called from
  // there, and the Base64 text is moved instead of copied.
  context.jobs.post([answer, source = std::move(*source), name = std::move(*name), data = std::move(*data)](
                        JobContext& job) mutable { answer(import_file(job, source, name, std::move(data))); });
}

}  // namespace qm::host_side::snippets
