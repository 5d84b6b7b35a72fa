// Capture rules. The rules live in the state row "captureRules" (a list in run order), their match counts
// in "ruleStats" and the ready-made rules already added in "ruleStartersAdded".
// - Running: top to bottom on every copy while `captureRulesEnabled` is on (unset: on). A rule
//   matches when all of its conditions do; its actions then add up with those of earlier rules (labels
//   joined, the shortest lifetime wins). A rule that rewrites the text (`stripTrackers`, `transform`,
//   `extract`, in that order) hands the rewritten text to the rules below it; a transform that would
//   leave the text empty or past the copy size leaves it as it was. `skip` ends the run: nothing is
//   stored. A matched `stopAfterMatch` rule ends it too. Each matched rule counts one match on real copies only.
// - Words (`sourceContains`, `textContains`): any wanted word found is enough, "|" only separates them;
//   a "-word" found rejects. Without case, as a part of the text. An app condition never matches a copy
//   from an unknown app (the tester's text is one).
// - `pattern` is RE2 (linear time, no backreferences or lookaround), at most kMaxPatternChars, searched
//   anywhere in the first kMaxSubjectBytes of the text, case-sensitive unless it says (?i). Word and
//   pattern conditions look at that same start of the text; lengths count the whole text.
#include "rules.h"
#include "base/words.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "clip_text.h"
#include "params.h"
#include "settings.h"
#include "state.h"
#include "tracking_links.h"
#include "transforms.h"

namespace qm::host_side::rules {

namespace {

constexpr std::string_view kTag = "[rules] ";
// Counted in characters with count_chars, not in bytes.
constexpr std::int64_t kMaxPatternChars = 500;
constexpr std::int64_t kMaxWordsChars = 500;
constexpr std::int64_t kMaxNameChars = 100;
constexpr std::int64_t kMaxLabelChars = 60;
// Only adding a rule checks this cap; replacing an existing rule does not.
constexpr std::size_t kMaxRules = 200;
constexpr std::size_t kMaxSubjectBytes = 256 * 1024;
// Upper bound that checked_rule accepts for minLen and maxLen.
constexpr std::int64_t kMaxLength = 100'000'000;
// 366 days in minutes, the upper bound for a rule's expireMinutes.
constexpr std::int64_t kMaxExpireMinutes = 366LL * 24 * 60;
// When the cache reaches this size, it is emptied whole rather than one entry being evicted.
constexpr std::size_t kMaxCachedPatterns = 256;
// The longest any expiry timer waits, and the delay armed after a copy that sets a lifetime.
constexpr auto kExpiryRecheck = std::chrono::minutes(1);

// Allowed values of a rule's "type", compared with clip_type's answer; empty means any type.
constexpr std::array<std::string_view, 7> kTypes = {"", "text", "url", "file", "image", "json", "long"};
constexpr std::array<std::string_view, 4> kExtracts = {"", "domain", "email", "number"};
// Lifetimes offered to the pages, in minutes: an hour, eight hours, a day, a week and thirty days.
constexpr std::array<std::int64_t, 5> kExpiryChoices = {60, 480, 1440, 7 * 1440, 30 * 1440};

struct PatternName {
  std::string_view pattern;
  std::string_view name;
};
// handle_capture_rules names a rule only when its pattern equals one of these texts exactly, so an
// edited pattern loses its name.
constexpr PatternName kPatternNames[] = {
    {R"(^[A-Z]+-\d+$)", en("Ticket number")},
    {R"(^\s*\d{4,8}\s*$)", en("One-time code")},
    {R"(^#?[0-9A-Fa-f]{6}$)", en("Colour code")},
    {R"(^\s*\+?[\d\s().-]{7,}\s*$)", en("Phone number")},
};

// A rule with every field at its "new rule" value.
Json blank_rule() {
  // These keys are also the only fields checked_rule keeps, and each value's JSON kind decides how
  // the sent field is checked.
  return {{"id", ""},         {"name", ""},          {"enabled", true},    {"sourceContains", ""},
          {"type", ""},       {"textContains", ""},  {"minLen", 0},        {"maxLen", 0},
          {"pattern", ""},    {"skip", false},       {"stripTrackers", false}, {"pin", false},
          {"burn", false},    {"stopAfterMatch", false}, {"compressImage", false}, {"transform", ""},
          {"addToLabel", ""}, {"extract", ""},       {"expireMinutes", 0}};
}

Json starter(std::string_view id, std::string_view category, std::string_view name, std::string_view blurb,
             const Json& fields) {
  // Fields are laid over the blank rule first, and id, name, category and blurb are set last, so
  // fields cannot override them.
  Json rule = blank_rule();
  rule.update(fields);
  rule["id"] = id;
  rule["name"] = name;
  rule["category"] = category;
  rule["blurb"] = blurb;
  return rule;
}

const Json& starters() {
  // Built once on first use. The ids are recorded in ruleStartersAdded, so they must stay the
  // same.
  static const Json list = Json::array({
      starter("starter-codes", "privacy", en("Skip one-time codes"), en("Sign-in codes are never saved."),
              {{"pattern", R"(^\s*\d{4,8}\s*$)"}, {"skip", true}}),
      starter("starter-passwords", "privacy", en("Skip password managers"),
              en("Nothing copied from KeePassXC, Bitwarden or 1Password is saved."),
              {{"sourceContains", "KeePassXC | Bitwarden | 1Password"}, {"skip", true}}),
      starter("starter-links", "tidy", en("Clean links"), en("Links are saved without their tracking parameters."),
              {{"type", "url"}, {"stripTrackers", true}}),
      starter("starter-long", "tidy", en("Forget long texts"), en("Long texts are deleted after a day."),
              {{"type", "long"}, {"expireMinutes", 1440}}),
      starter("starter-pictures", "tidy", en("Shrink pictures"), en("Pictures are scaled down before they are saved."),
              {{"type", "image"}, {"compressImage", true}}),
      starter("starter-tickets", "organise", en("Pin ticket numbers"), en("Ticket numbers like ABC-123 are pinned and labelled."),
              {{"pattern", R"(^[A-Z]+-\d+$)"}, {"pin", true}, {"addToLabel", "Tickets"}}),
      starter("starter-code", "organise", en("Label code"), en("Copies from code editors get the label Code."),
              {{"sourceContains", "Code | JetBrains | Kate | gedit"}, {"addToLabel", "Code"}}),
  });
  return list;
}

Json categories() {
  return Json::array({{{"id", "privacy"}, {"title", en("Privacy")}},
                      {{"id", "tidy"}, {"title", en("Tidy up")}},
                      {{"id", "organise"}, {"title", en("Organise")}}});
}

// ---- patterns

RE2::Options pattern_options() {
  RE2::Options options;
  // A user's bad pattern is not logged; usable_pattern reports the error text instead.
  options.set_log_errors(false);
  // Bounds the memory of each compiled pattern; a pattern needing more fails to compile.
  options.set_max_mem(8 << 20);
  return options;
}

// Compiled patterns by text, shared by the worker's calls; a rule's pattern compiles once.
std::shared_ptr<const RE2> compiled(const std::string& pattern) {
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<const RE2>, std::less<>> cache;
  const std::lock_guard lock(guard);
  // Failed compiles are cached as well, so a broken pattern is compiled once and later reads only
  // check ok().
  if (auto found = cache.find(pattern); found != cache.end()) return found->second;
  // Callers hold shared_ptr copies, so patterns in use survive the clear.
  if (cache.size() >= kMaxCachedPatterns) cache.clear();
  auto made = std::make_shared<const RE2>(pattern, pattern_options());
  cache.emplace(pattern, made);
  return made;
}

Result<void> usable_pattern(const std::string& pattern) {
  // An empty pattern is no condition at all.
  if (pattern.empty()) return {};
  if (count_chars(pattern) > kMaxPatternChars)
    return fail(qm::filled(qm::en("The pattern is too long (at most %@ characters)."), {std::to_string(kMaxPatternChars)}));
  // Compiling through the cache also means a saved pattern is already compiled when it first runs.
  auto re = compiled(pattern);
  if (re->ok()) return {};
  return fail(qm::filled(qm::en("This pattern can't be used (%@). Patterns can't refer back to a group or look ahead or behind."),
                         {re->error()}));
}

// The start of the text conditions look at, never cutting a character in half.
std::string_view searched(std::string_view text) {
  if (text.size() <= kMaxSubjectBytes) return text;
  std::size_t end = kMaxSubjectBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// ---- condition words

struct Words {
  std::vector<std::string> wanted, unwanted;  // folded
  bool empty() const { return wanted.empty() && unwanted.empty(); }
};

// Spaces, tabs, line breaks and "|" separate words; "-" right before a word negates it; a quoted
// word keeps its spaces up to the closing quote or the end. Example: `KeePassXC | "bit warden"
// -test` gives wanted {keepassxc, bit warden} and unwanted {test}, folded.
Words parse_words(std::string_view text) {
  Words words;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '|'; };
  while (i < text.size()) {
    if (space(text[i])) {
      ++i;
      continue;
    }
    // A "-" followed by a separator, or at the very end, is not a negation and is read as part of
    // a word.
    bool negated = text[i] == '-' && i + 1 < text.size() && !space(text[i + 1]);
    if (negated) ++i;
    std::string word;
    if (text[i] == '"') {
      const std::size_t close = text.find('"', i + 1);
      const std::size_t end = close == std::string_view::npos ? text.size() : close;
      word = text.substr(i + 1, end - i - 1);
      // Skips the closing quote; an unclosed quote sets i past the end, which ends the loop.
      i = end + 1;
    } else {
      const std::size_t start = i;
      while (i < text.size() && !space(text[i])) ++i;
      word = text.substr(start, i - start);
    }
    // `""` yields an empty word, which is skipped, so it neither matches nor rejects.
    if (word.empty()) continue;
    (negated ? words.unwanted : words.wanted).push_back(fold(word));
  }
  return words;
}

// Substring search on folded text. Example: wanted {code} and unwanted {test} match "Visual Studio
// Code" but not "Code test".
bool words_match(const Words& words, const std::string& folded) {
  auto found = [&](const std::string& word) { return folded.find(word) != std::string::npos; };
  if (!words.wanted.empty() && std::ranges::none_of(words.wanted, found)) return false;
  return std::ranges::none_of(words.unwanted, found);
}

// ---- running

struct Subject {
  std::string text;
  ClipKind kind = ClipKind::text;
  std::string source;  // "" when unknown
};

struct Outcome {
  bool skip = false;
  bool pin = false, burn = false, compress = false;
  bool rewritten = false;
  std::string text;
  std::vector<std::string> labels;
  std::int64_t expire_minutes = 0;
  // Ids of matched rules in run order, including the rule that skipped.
  std::vector<std::string> matched;
  std::vector<std::string> transforms;  // titles of the transforms that ran
};

// A missing or wrongly typed field reads as "", false or 0, so a malformed stored rule behaves as
// if that field were unset.
std::string text_of(const Json& rule, std::string_view key) {
  auto found = rule.find(key);
  return found != rule.end() && found->is_string() ? found->get<std::string>() : std::string();
}
bool flag_of(const Json& rule, std::string_view key) {
  auto found = rule.find(key);
  return found != rule.end() && found->is_boolean() && found->get<bool>();
}
std::int64_t whole_of(const Json& rule, std::string_view key) {
  auto found = rule.find(key);
  return found != rule.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

// What conditions read of a text, worked out once per text and only when a rule asks.
struct Seen {
  // Refers to run's own Subject; run resets the Seen after each rewrite, because the cached values
  // describe the old text.
  const Subject& subject;
  std::optional<std::string> type, folded_text, folded_source;
  std::optional<std::int64_t> chars;
  // Each getter computes its value on first use and then answers from its optional.
  const std::string& text_type() { return type ? *type : *(type = clip_type(subject.text, subject.kind)); }
  const std::string& text_folded() { return folded_text ? *folded_text : *(folded_text = fold(searched(subject.text))); }
  const std::string& source_folded() { return folded_source ? *folded_source : *(folded_source = fold(subject.source)); }
  std::int64_t length() { return chars ? *chars : *(chars = count_chars(subject.text)); }
};

bool matches(const Json& rule, Seen& seen) {
  const Subject& subject = seen.subject;
  if (auto words = parse_words(text_of(rule, "sourceContains")); !words.empty()) {
    // A copy from no known app fails every app condition, even one made only of unwanted words.
    if (subject.source.empty() || !words_match(words, seen.source_folded())) return false;
  }
  if (auto wanted = text_of(rule, "type"); !wanted.empty() && wanted != seen.text_type()) return false;
  const std::string_view head = searched(subject.text);
  if (auto words = parse_words(text_of(rule, "textContains")); !words.empty()) {
    if (!words_match(words, seen.text_folded())) return false;
  }
  const std::int64_t low = whole_of(rule, "minLen"), high = whole_of(rule, "maxLen");
  // A bound of 0 means no bound on that side. Example: minLen 10 with maxLen 0 rejects a
  // 5-character text and accepts one of 10,000.
  if (low > 0 || high > 0) {
    const std::int64_t chars = seen.length();
    if ((low > 0 && chars < low) || (high > 0 && chars > high)) return false;
  }
  if (auto pattern = text_of(rule, "pattern"); !pattern.empty()) {
    auto re = compiled(pattern);
    // A pattern that does not compile never matches, so such a stored rule stays inert.
    if (!re->ok() || !RE2::PartialMatch(head, *re)) return false;
  }
  return true;
}

// The first domain, email address or number in the text; nothing when there is none.
std::optional<std::string> extracted(std::string_view text, std::string_view what) {
  // Only the first capture group is answered, so the boundary characters on either side of a
  // domain are left out.
  static const RE2 domain(R"((?i)(?:^|[^a-z0-9.@-])(?:[a-z][a-z0-9+.-]*://)?((?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63})(?:$|[^a-z0-9-]))");
  static const RE2 email(R"(([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}))");
  // Example: "Total: 1,234.50 EUR" yields "1,234.50"; the sign is optional and groups are joined
  // by "." or ",".
  static const RE2 number(R"(([-+]?\d+(?:[.,]\d+)*))");
  // An empty or unknown `what` yields nothing, which leaves the text as it was.
  const RE2* re = what == "domain" ? &domain : what == "email" ? &email : what == "number" ? &number : nullptr;
  std::string found;
  if (re == nullptr || !RE2::PartialMatch(searched(text), *re, &found)) return std::nullopt;
  return found;
}

// Example: " Work, ,Tickets " gives {"Work", "Tickets"}: pieces between commas are trimmed and
// empty ones dropped.
std::vector<std::string> label_names(std::string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // The `<=` lets the piece after the last comma be read; start = comma + 1 then passes the end
  // and stops the loop.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view name = list.substr(start, comma - start);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    start = comma + 1;
  }
  return names;
}

Outcome run(const Json& rules, Subject subject) {
  Outcome out;
  out.text = subject.text;
  // The Seen is made only when the first enabled rule runs, so disabled rules cost nothing.
  std::optional<Seen> seen;
  for (const auto& rule : rules) {
    if (!flag_of(rule, "enabled")) continue;
    if (!seen) seen.emplace(Seen{.subject = subject});
    if (!matches(rule, *seen)) continue;
    out.matched.push_back(text_of(rule, "id"));
    // Later rules neither run nor count, and outcome_json and on_copy drop every other action of a
    // skipped copy.
    if (flag_of(rule, "skip")) {
      out.skip = true;
      return out;
    }
    // Only text clips are rewritten; a picture's run only gathers flags, labels and its lifetime.
    if (subject.kind == ClipKind::text) {
      if (flag_of(rule, "stripTrackers"))
        if (auto clean = clean_tracking_url(subject.text)) subject.text = std::move(*clean), seen.reset();
      if (auto title = text_of(rule, "transform"); !title.empty()) {
        auto changed = transforms::apply(title, subject.text);
        if (changed && !changed->empty() && changed->size() <= kMaxCopyBytes)
          subject.text = std::move(*changed), seen.reset();
        out.transforms.push_back(std::move(title));
      }
      if (auto kept = extracted(subject.text, text_of(rule, "extract"))) subject.text = std::move(*kept), seen.reset();
    }
    // Flags are ORed across matched rules, so once a flag is on, it stays on.
    out.pin = out.pin || flag_of(rule, "pin");
    out.burn = out.burn || flag_of(rule, "burn");
    out.compress = out.compress || flag_of(rule, "compressImage");
    for (auto& name : label_names(text_of(rule, "addToLabel"))) {
      const std::string folded = fold(name);
      // Labels are kept without duplicates, compared without case; the first spelling wins.
      if (std::ranges::none_of(out.labels, [&](const std::string& had) { return fold(had) == folded; }))
        out.labels.push_back(std::move(name));
    }
    if (const std::int64_t minutes = whole_of(rule, "expireMinutes"); minutes > 0)
      out.expire_minutes = out.expire_minutes == 0 ? minutes : std::min(out.expire_minutes, minutes);
    // The matching rule's own actions are applied before the run stops.
    if (flag_of(rule, "stopAfterMatch")) break;
  }
  // Compares the final text with the original, so rewrites that end at the original text count as
  // none.
  out.rewritten = subject.text != out.text;
  out.text = std::move(subject.text);
  return out;
}

// ---- storage

Result<Json> stored_rules(Store& store) {
  auto rules = state::get(store, "captureRules", Json::array());
  // A stored value that is not a list reads as no rules; a read error passes through.
  if (rules && !rules->is_array()) *rules = Json::array();
  return rules;
}

Result<bool> running(Store& store) {
  auto on = settings::get(store, "captureRulesEnabled");
  if (!on) return std::unexpected(on.error());
  // Unset is the host's default (on); a value counts only when it is exactly true, as the pages read it.
  return on->is_null() || (on->is_boolean() && on->get<bool>());
}

// The rules to run now: none while switched off.
Result<Json> active_rules(Store& store) {
  auto on = running(store);
  if (!on) return std::unexpected(on.error());
  // While switched off, the empty list makes on_copy and picture_plan act as if there were no
  // rules.
  if (!*on) return Json::array();
  return stored_rules(store);
}

// One read and one write of the state row per call. Each id's entry becomes its count plus one,
// with the same ISO time for all ids.
Result<void> count_matches(Store& store, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  auto stats = state::get(store, "ruleStats", Json::object());
  if (!stats) return std::unexpected(stats.error());
  if (!stats->is_object()) *stats = Json::object();
  const std::string last = iso_time(now_ms());
  for (const auto& id : ids) {
    Json& entry = (*stats)[id];
    const std::int64_t count = entry.is_object() ? entry.value("count", std::int64_t{0}) : 0;
    entry = {{"count", count + 1}, {"last", last}};
  }
  return state::put(store, "ruleStats", *stats);
}

// A checked rule from what a page sent: every field present, of its type and within its bounds.
Result<Json> checked_rule(const Json& sent) {
  if (!sent.is_object()) return fail(en("The rule must be an object."));
  // Missing or null fields keep their blank values, and keys that blank_rule lacks, such as
  // category and blurb, are dropped.
  Json rule = blank_rule();
  for (auto& [key, value] : rule.items()) {
    auto given = sent.find(key);
    if (given == sent.end() || given->is_null()) continue;
    if (value.is_boolean()) {
      auto on = params::flag(sent, key);
      if (!on) return std::unexpected(on.error());
      value = *on;
    } else if (value.is_number()) {
      // expireMinutes may be 0 to kMaxExpireMinutes; minLen and maxLen may be 0 to kMaxLength.
      const std::int64_t high = key == "expireMinutes" ? kMaxExpireMinutes : kMaxLength;
      auto number = params::whole(sent, key, 0, high);
      if (!number) return std::unexpected(number.error());
      value = *number;
    } else {
      // The pattern's length is checked below by usable_pattern, which has its own limit.
      const std::int64_t max = key == "name" ? kMaxNameChars : key == "pattern" ? -1 : kMaxWordsChars;
      auto text = params::text(sent, key, max);
      if (!text) return std::unexpected(text.error());
      value = *text;
    }
  }
  // After the kinds are checked, the values are: type and extract come from fixed lists, the
  // transform must exist, each label is at most kMaxLabelChars and the pattern must compile.
  if (std::ranges::find(kTypes, text_of(rule, "type")) == kTypes.end()) return fail(en("The rule's type is not a clip type."));
  if (std::ranges::find(kExtracts, text_of(rule, "extract")) == kExtracts.end())
    return fail(en("The rule's extract must be empty, domain, email or number."));
  if (auto title = text_of(rule, "transform"); !title.empty() && !transforms::known(title))
    return fail(en("That transform isn't available."));
  for (const auto& name : label_names(text_of(rule, "addToLabel")))
    if (count_chars(name) > kMaxLabelChars)
      return fail(qm::filled(qm::en("A label name is too long (at most %@ characters)."), {std::to_string(kMaxLabelChars)}));
  if (auto usable = usable_pattern(text_of(rule, "pattern")); !usable) return std::unexpected(usable.error());
  return rule;
}

// The rule id is read as text of at most 64 characters.
Result<std::string> rule_id(const Json& params) { return params::text(params, "id", 64); }

// Runs `change` on the stored list and writes it back, in one transaction.
Result<Json> change_rules(Context& context, const std::function<Result<void>(Json& rules)>& change) {
  auto done = context.store.transaction([&]() -> Result<void> {
    auto rules = stored_rules(context.store);
    if (!rules) return std::unexpected(rules.error());
    if (auto changed = change(*rules); !changed) return changed;
    return state::put(context.store, "captureRules", *rules);
  });
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

Json::iterator find_rule(Json& rules, const std::string& id) {
  return std::ranges::find_if(rules, [&](const Json& rule) { return text_of(rule, "id") == id; });
}

Result<void> add_rule(Json& rules, Json rule) {
  if (rules.size() >= kMaxRules) return fail(qm::filled(qm::en("There are too many rules (at most %@)."), {std::to_string(kMaxRules)}));
  // A fresh id replaces whatever id the rule carried.
  rule["id"] = new_id();
  rules.push_back(std::move(rule));
  return {};
}

// ---- expiry

Result<std::optional<std::int64_t>> soonest_expiry(Store& store) {
  std::optional<std::int64_t> soonest;
  // "+pinned": the lifetimes' own index, not the pinned one, which would read every unpinned clip (at
  // each start and every minute).
  auto read = store.each("SELECT min(expire_ms) FROM clips WHERE expire_ms > 0 AND +pinned = 0", {},
                         [&](const Row& row) {
                           // min() over no rows still yields one NULL row, which leaves soonest
                           // empty.
                           if (!row.is_null(0)) soonest = row.integer(0);
                         });
  if (!read) return std::unexpected(read.error());
  return soonest;
}

void expire_due(Context& context);

// Wakes at the soonest lifetime's end, and at least once a minute meanwhile, so a suspended machine
// still deletes on time.
void schedule_expiry(Context& context) {
  auto soonest = soonest_expiry(context.store);
  // On a read error no timer is set until something schedules again.
  if (!soonest) {
    log_line(kTag, soonest.error().text);
    return;
  }
  // With no lifetimes no timer is set; on_copy arms one when a copy gets a lifetime.
  if (!*soonest) return;
  // Example: the soonest end is 90 s away, so the wait of 90 s is capped to 60 s and the timer
  // reschedules after a minute. An overdue end gives 0 and fires at once.
  const auto wait = std::chrono::milliseconds(std::max<std::int64_t>(0, **soonest - now_ms()));
  context.memory.timers.after(std::min<std::chrono::milliseconds>(wait, kExpiryRecheck), "ruleExpiry", expire_due);
}

void expire_due(Context& context) {
  // Removes unpinned clips whose end has passed, pushes clipsChanged when any went, then schedules
  // the next wake.
  std::vector<std::string> ids;
  auto read = context.store.each("SELECT id FROM clips WHERE expire_ms > 0 AND expire_ms <= ? AND +pinned = 0",
                                 {now_ms()}, [&](const Row& row) { ids.push_back(row.text(0)); });
  if (!read) {
    log_line(kTag, read.error().text);
    return;
  }
  if (!ids.empty()) {
    auto removed = clips::remove(context, ids, true);
    if (!removed) log_line(kTag, removed.error().text);
    else if (*removed > 0) context.writer.push("clipsChanged");
  }
  // Rescheduling after the removal works out the next end from the clips that remain.
  schedule_expiry(context);
}

Json outcome_json(const Outcome& out) {
  Json labels = Json::array();
  for (const auto& name : out.labels) labels.push_back(name);
  std::string titles;
  for (const auto& title : out.transforms) titles += (titles.empty() ? "" : ", ") + title;
  // A skipped copy reports its other actions as null, false, empty or 0. Transform titles are
  // joined with ", ", such as "Trim, Lowercase".
  return {{"skip", out.skip},
          {"rewritten", out.rewritten && !out.skip ? Json(out.text) : Json(nullptr)},
          {"transform", out.skip || titles.empty() ? Json(nullptr) : Json(titles)},
          {"pin", out.pin && !out.skip},
          {"burn", out.burn && !out.skip},
          {"labels", out.skip ? Json::array() : labels},
          {"expireMinutes", out.skip ? 0 : out.expire_minutes},
          {"matched", out.matched}};
}

}  // namespace

// Runs on the stored clip `id`. It counts matches, ORs in the flags, files the labels and sets the
// lifetime, returning at the first failure.
Result<void> Decision::apply(Store& store, std::string_view id) const {
  if (auto counted = count_matches(store, matched); !counted) return counted;
  if (pin || burn) {
    // The SQL OR keeps a flag that is already set, so a rule never clears pin or burn.
    auto set = store.exec("UPDATE clips SET pinned = pinned | ?, burn = burn | ? WHERE id = ?",
                          {std::int64_t{pin}, std::int64_t{burn}, id});
    if (!set) return set;
  }
  for (const auto& name : labels) {
    if (auto made = store.exec("INSERT OR IGNORE INTO labels (name) VALUES (?)", {std::string_view(name)}); !made)
      return made;
    // The label is looked up by name here, so the insert above must leave a row with that name.
    auto filed = store.exec(
        "INSERT OR IGNORE INTO clip_labels (clip, label) SELECT c.n, l.n FROM clips c, labels l WHERE c.id = ? AND l.name = ?",
        {id, std::string_view(name)});
    if (!filed) return filed;
  }
  if (expire_minutes > 0) {
    // Example: 60 minutes at time T gives T + 3,600,000 ms.
    const std::int64_t at = now_ms() + expire_minutes * 60'000;
    // A repeat keeps the sooner of its old and new ends.
    auto set = store.exec(
        "UPDATE clips SET expire_ms = CASE WHEN expire_ms > 0 AND expire_ms < ? THEN expire_ms ELSE ? END WHERE id = ?",
        {at, at, id});
    if (!set) return set;
  }
  return {};
}

// Runs the active rules on a new copy and may rewrite clip.text in place. Matches are counted here
// only for a skip; a stored clip's matches are counted by Decision::apply.
Result<Decision> on_copy(Context& context, clips::NewClip& clip) {
  auto rules = active_rules(context.store);
  if (!rules) return std::unexpected(rules.error());
  Decision decision;
  if (rules->empty()) return decision;
  Outcome out = run(*rules, {.text = clip.text, .kind = clip.kind, .source = clip.source});
  decision.matched = std::move(out.matched);
  if (out.skip) {
    decision.skip = true;
    if (auto counted = count_matches(context.store, decision.matched); !counted) return std::unexpected(counted.error());
    return decision;
  }
  if (out.rewritten) clip.text = std::move(out.text);
  decision.pin = out.pin;
  decision.burn = out.burn;
  decision.labels = std::move(out.labels);
  decision.expire_minutes = out.expire_minutes;
  // Waking within a minute makes sure the new lifetime is seen even when no expiry timer was
  // pending.
  if (decision.expire_minutes > 0) context.memory.timers.after(kExpiryRecheck, "ruleExpiry", expire_due);
  return decision;
}

Result<PicturePlan> picture_plan(Store& store, std::string_view source) {
  auto rules = active_rules(store);
  if (!rules) return std::unexpected(rules.error());
  if (rules->empty()) return PicturePlan{};
  // With empty text, a rule with wanted words, a positive minLen or a pattern that needs
  // characters never matches a picture.
  Outcome out = run(*rules, {.text = "", .kind = ClipKind::picture, .source = std::string(source)});
  // Counted at once, because a picture's plan has no apply step.
  if (auto counted = count_matches(store, out.matched); !counted) return std::unexpected(counted.error());
  return PicturePlan{.skip = out.skip, .compress = out.compress};
}

void watch_expiry(Context& context) { schedule_expiry(context); }

Result<Json> handle_capture_rules(Context& context, const Json&) {
  // Reports the stored rules and the switch as they are, even while rules are switched off.
  auto on = running(context.store);
  if (!on) return std::unexpected(on.error());
  auto rules = stored_rules(context.store);
  if (!rules) return std::unexpected(rules.error());
  auto stats = state::get(context.store, "ruleStats", Json::object());
  if (!stats) return std::unexpected(stats.error());
  auto added = state::get(context.store, "ruleStartersAdded", Json::array());
  if (!added) return std::unexpected(added.error());
  Json counts = Json::object(), names = Json::object();
  for (const auto& rule : *rules) {
    const std::string id = text_of(rule, "id");
    if (stats->is_object() && stats->contains(id)) counts[id] = (*stats)[id];
    const std::string pattern = text_of(rule, "pattern");
    for (const auto& known : kPatternNames)
      if (known.pattern == pattern) names[id] = known.name;
  }
  Json offered = Json::array();
  for (const auto& rule : starters())
    if (!added->is_array() || std::ranges::find(*added, rule["id"]) == added->end()) offered.push_back(rule);
  return Json{{"enabled", *on},           {"rules", *rules},
              {"stats", counts},          {"starters", offered},
              {"categories", categories()}, {"transforms", transforms::titles()},
              {"expiryChoices", kExpiryChoices}, {"patternNames", names}};
}

Result<Json> handle_save_rule(Context& context, const Json& params) {
  if (auto object = params::need_object(params); !object) return std::unexpected(object.error());
  auto sent = params.find("rule");
  if (sent == params.end()) return fail(en("The rule is missing."));
  // Checked before the transaction, so an invalid rule never touches the store.
  auto rule = checked_rule(*sent);
  if (!rule) return std::unexpected(rule.error());
  // The id comes from what the page sent: empty (or not a string) adds a new rule; otherwise the
  // rule with that id is replaced and keeps its id.
  const std::string id = text_of(*sent, "id");
  return change_rules(context, [&](Json& rules) -> Result<void> {
    if (id.empty()) return add_rule(rules, std::move(*rule));
    auto found = find_rule(rules, id);
    if (found == rules.end()) return fail(en("That rule no longer exists."));
    (*rule)["id"] = id;
    *found = std::move(*rule);
    return {};
  });
}

Result<Json> handle_move_rule(Context& context, const Json& params) {
  auto id = rule_id(params);
  if (!id) return std::unexpected(id.error());
  auto by = params::whole(params, "by", -1, 1);
  if (!by) return std::unexpected(by.error());
  return change_rules(context, [&](Json& rules) -> Result<void> {
    auto found = find_rule(rules, *id);
    if (found == rules.end()) return fail(en("That rule no longer exists."));
    const auto at = static_cast<std::ptrdiff_t>(found - rules.begin());
    const auto to = at + *by;
    // `by` is -1, 0 or 1, so this swaps with a neighbour. A move past either end, or by 0, changes
    // nothing.
    if (to >= 0 && to < static_cast<std::ptrdiff_t>(rules.size())) std::swap(rules[at], rules[to]);
    return {};
  });
}

Result<Json> handle_delete_rule(Context& context, const Json& params) {
  auto id = rule_id(params);
  if (!id) return std::unexpected(id.error());
  return change_rules(context, [&](Json& rules) -> Result<void> {
    // Deleting a rule that is already gone is no error; its stats go in the same transaction.
    if (auto found = find_rule(rules, *id); found != rules.end()) rules.erase(found);
    auto stats = state::get(context.store, "ruleStats", Json::object());
    if (!stats) return std::unexpected(stats.error());
    if (!stats->is_object() || !stats->contains(*id)) return {};
    stats->erase(*id);
    return state::put(context.store, "ruleStats", *stats);
  });
}

Result<Json> handle_add_starter_rule(Context& context, const Json& params) {
  auto id = rule_id(params);
  if (!id) return std::unexpected(id.error());
  auto found = std::ranges::find_if(starters(), [&](const Json& rule) { return rule["id"] == *id; });
  if (found == starters().end()) return fail("There is no ready-made rule " + *id + ".");
  return change_rules(context, [&](Json& rules) -> Result<void> {
    auto added = state::get(context.store, "ruleStartersAdded", Json::array());
    if (!added) return std::unexpected(added.error());
    if (!added->is_array()) *added = Json::array();
    // Once added, a ready-made rule stays listed in ruleStartersAdded even if its rule is deleted,
    // so it is neither offered nor added again.
    if (std::ranges::find(*added, Json(*id)) != added->end()) return {};
    Json rule = *found;
    // Category and blurb only serve the list of offers and are not stored.
    rule.erase("category");
    rule.erase("blurb");
    if (auto put = add_rule(rules, std::move(rule)); !put) return put;
    added->push_back(*id);
    return state::put(context.store, "ruleStartersAdded", *added);
  });
}

// Uses the stored rules even while switched off and counts no matches. The empty source means app
// conditions never match.
Result<Json> handle_test_rules(Context& context, const Json& params) {
  auto text = params::text(params, "text");
  if (!text) return std::unexpected(text.error());
  if (text->size() > kMaxCopyBytes) return fail(en("The text is too long to try."));
  auto rules = stored_rules(context.store);
  if (!rules) return std::unexpected(rules.error());
  return outcome_json(run(*rules, {.text = std::move(*text), .kind = ClipKind::text, .source = ""}));
}

}  // namespace qm::host_side::rules
