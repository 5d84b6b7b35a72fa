#include "cli.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "settings.h"

namespace qm::host_side::cli {

namespace {

struct Call {
  Context& context;
  std::string_view input;  // text piped into the command
};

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

// Drives both dispatch and `help`. The four view words must stay: the shell forwards them itself.
constexpr Word kWords[] = {
    {"open", "Open the clipboard history", [](const Call&) -> Result<Reply> { return open_view("all"); }},
    {"snippets", "Open your snippets", [](const Call&) -> Result<Reply> { return open_view("snippets"); }},
    {"emoji", "Open the emoji picker", [](const Call&) -> Result<Reply> { return open_view("emoji"); }},
    {"notes", "Open Notes", [](const Call&) -> Result<Reply> { return open_view("notes"); }},
    {"save", "Save text piped into the command as a clip", save},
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
  if (call.input.empty()) return printed("Nothing to save: pipe text into quillmoor save.\n", 1);
  return printed("Saving clips is not available in this version of Quillmoor.\n", 1);
}

Result<Reply> stats(const Call& call) {
  auto stored = settings::count(call.context.store);
  if (!stored) return std::unexpected(stored.error());
  const HostInfo& info = call.context.info;
  std::string text = "Quillmoor " + info.app_version + "\n";
  text += "Data folder: " + info.data_dir.string() + "\n";
  text += "Database schema: " + std::to_string(call.context.store.schema_version()) + "\n";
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
  return word->run(Call{.context = context, .input = input});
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
