// Decisions: a slot holds at most 100,000 characters ("too_long" beyond, the code the page compares);
// a slot is `masked` when its text looks like a secret: one line without spaces, 8 to 200 characters,
// mixing at least three of lower case, upper case, digits and symbols, or starting as a known API key.
// The masked preview is never sent. The keys in effect are the shell's last report, else the setting;
// `unavailable` is the shell's word that the desktop gives programs no global keys at all.
#include "slots.h"

#include <algorithm>

#include "capture.h"
#include "clip_text.h"
#include "params.h"
#include "settings.h"
#include "state.h"

namespace qm::host_side::slots {

namespace {

// Compared against count_chars of the text, not its byte size.
constexpr std::int64_t kMaxChars = 100000;
constexpr std::int64_t kPreviewChars = 200;

// For example, "Passw0rd" mixes lower case, upper case and digits, so it counts as secret;
// "abcdefgh" has one class, so it does not. A known prefix counts as secret before the mix is
// checked, and length and whitespace are checked before either.
bool looks_secret(std::string_view text) {
  const auto chars = count_chars(text);
  if (chars < 8 || chars > 200) return false;
  if (std::ranges::any_of(text, [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; })) return false;
  for (std::string_view prefix : {"sk-", "ghp_", "github_pat_", "AKIA", "xoxb-", "xoxp-", "glpat-"})
    if (text.starts_with(prefix)) return true;
  bool lower = false, upper = false, digit = false, symbol = false;
  for (char c : text) {
    lower |= c >= 'a' && c <= 'z';
    upper |= c >= 'A' && c <= 'Z';
    digit |= c >= '0' && c <= '9';
    // These are the ASCII punctuation ranges. Bytes of 0x80 and above count toward no class.
    symbol |= (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
  }
  return lower + upper + digit + symbol >= 3 && (digit || symbol);
}

Result<std::int64_t> slot_number(const Json& params) { return params::whole(params, "slot", 1, 9); }

// `keys` comes from the shell's reported mode if there is one, else from a recognized setting,
// else "ctrlAlt". `chosen` is the raw setting string, or null.
Result<Json> view(Store& store) {
  auto chosen = settings::get(store, "slotKeys");
  auto report = state::get(store, "slotKeyReport", Json::object());
  if (!chosen || !report) return fail("The slot keys could not be read.");
  std::string keys = "ctrlAlt";
  if (chosen->is_string() && (*chosen == "ctrlAlt" || *chosen == "ctrlShift" || *chosen == "off"))
    keys = chosen->get<std::string>();
  if (report->contains("mode") && (*report)["mode"].is_string()) keys = (*report)["mode"].get<std::string>();
  Json slots = Json::array();
  // Nine empty entries are filled in first, so an unused slot still appears and each row can be
  // written at index slot - 1.
  for (int slot = 1; slot <= 9; ++slot) slots.push_back({{"slot", slot}, {"preview", nullptr}, {"masked", false}, {"chars", 0}});
  auto read = store.each("SELECT slot, text FROM slots", {}, [&](const Row& row) {
    const std::string text = row.text(1);
    const bool masked = looks_secret(text);
    // The index is safe because rows are written only by handle_slot_save, whose slot number is
    // checked to be from 1 to 9.
    slots[static_cast<std::size_t>(row.integer(0) - 1)] = {
        {"slot", row.integer(0)},
        {"preview", masked ? std::string(8, '*') : std::string(first_chars(text, kPreviewChars))},
        {"masked", masked},
        {"chars", count_chars(text)}};
  });
  if (!read) return std::unexpected(read.error());
  return Json{{"keys", keys},
              {"chosen", chosen->is_string() ? *chosen : Json(nullptr)},
              {"altGrClash", report->value("altGrClash", false)},
              {"taken", report->contains("taken") ? (*report)["taken"] : Json::array()},
              {"unavailable", report->value("unavailable", false)},
              {"slots", std::move(slots)}};
}

// Pushes "slotsChanged" only when the fresh view could be built. That view is returned as the
// answer.
Result<Json> changed(Context& context) {
  auto answer = view(context.store);
  if (answer) context.writer.push("slotsChanged");
  return answer;
}

}  // namespace

Result<Json> handle_slots(Context& context, const Json&) { return view(context.store); }

Result<Json> handle_slot_save(Context& context, const Json& params) {
  auto slot = slot_number(params);
  if (!slot) return std::unexpected(slot.error());
  auto text = params::text(params, "text");
  if (!text) return std::unexpected(text.error());
  // The length check comes before the empty check, and both come before anything is written.
  if (count_chars(*text) > kMaxChars) return fail("too_long");
  if (text->empty()) return fail("There is nothing to save: the text is empty.");
  // Saving to a slot that is already used replaces its text.
  auto saved = context.store.exec(
      "INSERT INTO slots (slot, text) VALUES (?, ?) ON CONFLICT (slot) DO UPDATE SET text = excluded.text",
      {*slot, std::string_view(*text)});
  if (!saved) return std::unexpected(saved.error());
  return changed(context);
}

// Returns null for an empty slot. Otherwise the text goes to capture::handed_out before it is
// returned.
Result<Json> handle_slot_text(Context& context, const Json& params) {
  auto slot = slot_number(params);
  if (!slot) return std::unexpected(slot.error());
  std::optional<std::string> text;
  auto read = context.store.each("SELECT text FROM slots WHERE slot = ?", {*slot}, [&](const Row& row) { text = row.text(0); });
  if (!read) return std::unexpected(read.error());
  if (!text) return nullptr;
  capture::handed_out(context, *text);
  return *text;
}

Result<Json> handle_slot_clear(Context& context, const Json& params) {
  auto slot = slot_number(params);
  if (!slot) return std::unexpected(slot.error());
  // Clearing an empty slot is not an error and still pushes "slotsChanged".
  if (auto gone = context.store.exec("DELETE FROM slots WHERE slot = ?", {*slot}); !gone) return std::unexpected(gone.error());
  return changed(context);
}

// Replaces the whole slot key report. A missing or null mode means "ctrlAlt", and a missing or
// null flag means false.
Result<Json> handle_set_slot_keys_active(Context& context, const Json& params) {
  auto mode = params::optional_text(params, "mode", 16);
  if (!mode) return std::unexpected(mode.error());
  const std::string keys = mode->value_or("ctrlAlt");
  if (keys != "ctrlAlt" && keys != "ctrlShift" && keys != "off") return fail("The mode must be ctrlAlt, ctrlShift or off.");
  bool clash = false;
  if (auto found = params.find("altGrClash"); found != params.end() && !found->is_null()) {
    if (!found->is_boolean()) return fail("The altGrClash must be true or false.");
    clash = found->get<bool>();
  }
  Json taken = Json::array();
  if (auto found = params.find("taken"); found != params.end() && !found->is_null()) {
    if (!found->is_array() || found->size() > 9) return fail("The taken must be a list of slot numbers.");
    for (const auto& slot : *found) {
      if (!slot.is_number_integer() || slot.get<std::int64_t>() < 1 || slot.get<std::int64_t>() > 9)
        return fail("The taken must be a list of slot numbers.");
      // Duplicates are dropped and the list is then sorted, so [3, 1, 3] is stored as [1, 3].
      if (std::ranges::find(taken, slot) == taken.end()) taken.push_back(slot);
    }
  }
  std::ranges::sort(taken.get_ref<Json::array_t&>());
  // The desktop gives programs no global keys at all: nothing holds them, there are none.
  bool unavailable = false;
  if (auto found = params.find("unavailable"); found != params.end() && !found->is_null()) {
    if (!found->is_boolean()) return fail("The unavailable must be true or false.");
    unavailable = found->get<bool>();
  }
  Json report = {{"mode", keys}, {"altGrClash", clash}, {"taken", taken}, {"unavailable", unavailable}};
  // Every field is checked before this write, so an invalid report leaves the stored one
  // unchanged.
  if (auto put = state::put(context.store, "slotKeyReport", report); !put) return std::unexpected(put.error());
  context.writer.push("slotsChanged");
  return nullptr;
}

}  // namespace qm::host_side::slots
