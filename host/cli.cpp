#include "cli.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string>
#include <vector>

#include "clip_text.h"
#include "clips.h"
#include "search.h"
#include "settings.h"

namespace qm::host_side::cli {

namespace {

struct Call {
  Context& context;
  std::string_view input;  // text piped into the command
  std::span<const std::string> rest;  // the words after the first
};

constexpr std::int64_t kListDefault = 10;
constexpr std::int64_t kListMax = 1000;
constexpr std::int64_t kSearchLimit = 20;
constexpr std::int64_t kListChars = 100;

struct Reply {
  std::string out;
  int code = 0;
  std::string view;  // empty: no window opens
};

using Run = Result<Reply> (*)(const Call& call);

struct Word {
  std::string_view name;
  std::string_view summary;
  Run run;
};

// The client adds the line end itself.
Reply printed(std::string out, int code) {
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return {.out = std::move(out), .code = code, .view = {}};
}
Reply open_view(std::string_view view) { return {.out = {}, .code = 0, .view = std::string(view)}; }
Result<Reply> help(const Call& call);
Result<Reply> save(const Call& call);
Result<Reply> stats(const Call& call);
Result<Reply> list(const Call& call);
Result<Reply> search_words(const Call& call);

// Drives both dispatch and `help`. The four view words must stay: the shell forwards them itself.
constexpr Word kWords[] = {
    {"open", "Open the clipboard history", [](const Call&) -> Result<Reply> { return open_view("all"); }},
    {"snippets", "Open your snippets", [](const Call&) -> Result<Reply> { return open_view("snippets"); }},
    {"emoji", "Open the emoji picker", [](const Call&) -> Result<Reply> { return open_view("emoji"); }},
    {"notes", "Open Notes", [](const Call&) -> Result<Reply> { return open_view("notes"); }},
    {"save", "Save text piped into the command as a clip", save},
    {"list", "Print the newest clips, one a line (list 25 for more)", list},
    {"search", "Print the clips a search finds (search type:url invoice)", search_words},
    {"stats", "Show the version, the data folder and what is stored", stats},
    {"help", "List these words", help},
};

constexpr std::string_view kUsageLine = "Usage: quillmoor <word>\n";

std::string usage() {
  std::string text(kUsageLine);
  text += "Words:";
  for (const auto& word : kWords) text.append(" ").append(word.name);
  text += "\nRun \"quillmoor help\" to see what each word does.\n";
  return text;
}

Result<Reply> help(const Call&) {
  std::string text(kUsageLine);
  text += "\n";
  for (const auto& word : kWords) {
    std::string name(word.name);
    name.resize(std::max<std::size_t>(name.size(), 10), ' ');
    text.append("  ").append(name).append(word.summary).append("\n");
  }
  return printed(text, 0);
}

Result<Reply> save(const Call& call) {
  std::string_view text = call.input;
  // `echo text | quillmoor save` ends the text with the line feed echo adds.
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (text.empty()) return printed("Nothing to save: pipe text into quillmoor save.\n", 1);
  if (!is_valid_utf8(text)) return printed("Only text can be saved, and this is not UTF-8 text.\n", 1);
  clips::NewClip clip;
  clip.text = std::string(text);
  auto stored = call.context.store.transaction([&]() -> Result<void> {
    auto saved = clips::store(call.context.store, clip);
    if (!saved) return std::unexpected(saved.error());
    return {};
  });
  if (!stored) return std::unexpected(stored.error());
  call.context.writer.push("clipsChanged");
  return printed("Saved.\n", 0);
}

// One line per row: the preview's first line, shortened.
Result<Reply> print_rows(Context& context, const std::string& query, std::int64_t limit) {
  auto rows = search::handle_page(context, Json{{"query", query}, {"limit", limit}});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return printed(query.empty() ? "No clips yet.\n" : "No clips match.\n", query.empty() ? 0 : 1);
  std::string out;
  for (const auto& row : *rows) {
    const std::string preview = row["preview"].get<std::string>();
    std::string_view line = std::string_view(preview).substr(0, preview.find('\n'));
    std::string shown(first_chars(line, kListChars));
    if (shown.size() < preview.size()) shown += "\u2026";
    out += shown + "\n";
  }
  return printed(out, 0);
}

Result<Reply> list(const Call& call) {
  std::int64_t count = kListDefault;
  if (!call.rest.empty()) {
    const std::string& word = call.rest.front();
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), count);
    if (error != std::errc() || end != word.data() + word.size() || count < 1 || count > kListMax)
      return printed("The count must be a number from 1 to 1000.\n", 2);
  }
  return print_rows(call.context, "", count);
}

Result<Reply> search_words(const Call& call) {
  std::string query;
  for (const auto& word : call.rest) query += (query.empty() ? "" : " ") + word;
  if (query.empty()) return printed("Give words to search for: quillmoor search invoice\n", 2);
  return print_rows(call.context, query, kSearchLimit);
}

Result<Reply> stats(const Call& call) {
  auto stored = settings::count(call.context.store);
  if (!stored) return std::unexpected(stored.error());
  std::int64_t clips = 0, pinned = 0, labels = 0;
  auto read = call.context.store.each(
      "SELECT (SELECT count(*) FROM clips), (SELECT count(*) FROM clips WHERE pinned = 1), "
      "(SELECT count(*) FROM labels)",
      {}, [&](const Row& row) {
        clips = row.integer(0);
        pinned = row.integer(1);
        labels = row.integer(2);
      });
  if (!read) return std::unexpected(read.error());
  const HostInfo& info = call.context.info;
  std::string text = "Quillmoor " + info.app_version + "\n";
  text += "Data folder: " + info.data_dir.string() + "\n";
  text += "Database schema: " + std::to_string(call.context.store.schema_version()) + "\n";
  text += "Clips: " + std::to_string(clips) + " (" + std::to_string(pinned) + " pinned)\n";
  text += "Labels: " + std::to_string(labels) + "\n";
  text += "Stored settings: " + std::to_string(*stored) + "\n";
  return printed(text, 0);
}

Result<std::vector<std::string>> words_of(const Json& params) {
  auto args = params.find("args");
  if (args == params.end() || !args->is_array()) return fail("cli needs args: a list of texts.");
  std::vector<std::string> words;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return fail("Every word in the args of cli must be a text.");
    words.push_back(arg.get<std::string>());
  }
  return words;
}

Result<Reply> dispatch(Context& context, std::span<const std::string> words, std::string_view input) {
  if (words.empty()) return printed(usage(), 2);
  auto word = std::ranges::find(kWords, std::string_view(words.front()), &Word::name);
  if (word == std::end(kWords)) return printed("Unknown word: " + words.front() + "\n" + usage(), 2);
  return word->run(Call{.context = context, .input = input, .rest = words.subspan(1)});
}

}  // namespace

Result<Json> handle_cli(Context& context, const Json& params) {
  if (!params.is_object()) return fail("cli needs an object with args and input.");
  auto words = words_of(params);
  if (!words) return std::unexpected(words.error());
  std::string_view input;
  if (auto piped = params.find("input"); piped != params.end() && !piped->is_null()) {
    if (!piped->is_string()) return fail("The input of cli must be a text.");
    input = piped->get_ref<const std::string&>();
  }
  auto reply = dispatch(context, *words, input);
  if (!reply) return std::unexpected(reply.error());
  Json answer = {{"out", reply->out}, {"code", reply->code}};
  if (!reply->view.empty()) answer["view"] = reply->view;
  return answer;
}

}  // namespace qm::host_side::cli
