// The translation table: one map per app behind a mutex, replaced whole and never edited,
// read by many short-lived threads (each lookup holds the lock only for one probe and copy).
#include "link/l10n.h"

#include <mutex>
#include <unordered_map>

#include "link/hooks.h"

namespace qm::l10n {

namespace {

// The app's one Translations, made in its state on first use; every lookup, replacement and wait
// goes through this same object.
Translations& table(const app::App& app) { return *app.state_or_make<Translations>(); }

}  // namespace

// Only the first character's bytes are checked, and b() yields 0 past the end, so a multi-byte
// sequence cut short matches nothing; for example " x" gives 1 and "x " gives 0.
size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  unsigned c0 = b(0);
  if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && b(1) == 0x80) {
    unsigned c2 = b(2);
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;
  }
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

namespace {

// Length of the White_Space character that ends `s`, 0 when there is none.
size_t white_space_suffix(std::string_view s) {
  // A tail counts only when white_space_at takes exactly all of it, so a text ending in U+00A0
  // matches at length 2, while its last byte alone at length 1 does not.
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (white_space_at(tail) == len) return len;
  }
  return 0;
}

}  // namespace

// The new map is built before the lock is taken, then swapped in. `given` is set and the waiting
// list is taken under the same lock that when_language_known checks, so a waiter is either queued
// in time or sees `given`. A non-object table yields an empty map, which still counts as given.
void set_translations(const app::App& app, const Json& new_table) {
  std::unordered_map<std::string, std::string> entries;
  std::vector<std::function<void()>> waiting;
  if (new_table.is_object()) {
    for (const auto& [key, value] : new_table.items()) {
      if (value.is_string()) entries.emplace(key, value.get<std::string>());
    }
  }
  {
    auto& to = table(app);
    std::lock_guard lock(to.mutex);
    to.entries = std::move(entries);
    to.given = true;
    waiting.swap(to.waiting);
  }
  // Waiters run each on a spawned thread after the lock is released, so a waiter that calls tr
  // cannot deadlock.
  for (auto& then : waiting) app.spawn(std::move(then));
  hooks::call<&hooks::Hooks::language_changed>(app);
}

void when_language_known(const app::App& app, std::move_only_function<void()> then,
                         std::chrono::milliseconds deadline) {
  // Whichever comes first, the table or the deadline, runs it; the other finds it gone.
  struct Once {
    std::mutex mutex;
    std::move_only_function<void()> then;
    // Moves `then` out under the lock and calls it outside, so whichever of table or deadline
    // comes second finds it empty and does nothing.
    void run() {
      std::move_only_function<void()> taken;
      {
        std::lock_guard lock(mutex);
        taken = std::move(then);
        then = nullptr;
      }
      if (taken) taken();
    }
  };
  // Shared because both the waiting entry and the deadline timer hold it.
  auto once = std::make_shared<Once>();
  once->then = std::move(then);
  {
    auto& held = table(app);
    std::lock_guard lock(held.mutex);
    if (!held.given) {
      held.waiting.push_back([once] { once->run(); });
      app.spawn_after(deadline, [once] { once->run(); });
      return;
    }
  }
  // The language is already known, so it runs at once on a new thread, with no timer.
  app.spawn([once] { once->run(); });
}

std::string tr(const app::App& app, std::string_view text) { return tr(table(app), text); }

std::string tr(Translations& table, std::string_view text) {
  std::lock_guard lock(table.mutex);
  const auto& entries = table.entries;
  // An empty table means English: no lookup and no trimming.
  if (entries.empty()) return std::string(text);
  if (auto found = entries.find(std::string(text)); found != entries.end()) return found->second;
  size_t lead = 0;
  while (size_t n = white_space_at(text.substr(lead))) lead += n;
  size_t trail = 0;
  while (lead + trail < text.size()) {
    size_t n = white_space_suffix(text.substr(lead, text.size() - lead - trail));
    if (n == 0) break;
    trail += n;
  }
  // The exact lookup has already failed, and with nothing to trim there is no other key to try.
  if (lead == 0 && trail == 0) return std::string(text);
  std::string core(text.substr(lead, text.size() - lead - trail));
  auto found = entries.find(core);
  if (found == entries.end()) return std::string(text);
  return std::string(text.substr(0, lead)) + found->second + std::string(text.substr(text.size() - trail));
}

std::string fill_placeholders(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  out.reserve(pattern.size() + 16);
  // Only "%@" advances turn; "%N$@" leaves it. With values {a, b}, "%2$@ of %@" gives "b of a".
  size_t turn = 0;
  auto value = [&](size_t index) {
    if (index < values.size()) out += values[index];
  };
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '@') {
      value(turn++);
      i += 2;
      continue;
    }
    size_t j = i + 1;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') ++j;
    if (j > i + 1 && pattern.compare(j, 2, "$@") == 0) {
      uint64_t n = 0;
      bool too_large = false;
      for (size_t k = i + 1; k < j && !too_large; ++k) {
        uint64_t digit = static_cast<uint64_t>(pattern[k] - '0');
        // The check comes before the multiply, so n never wraps; once it is too large the loop
        // stops.
        if (n > (UINT64_MAX - digit) / 10) too_large = true;
        n = n * 10 + digit;
      }
      // A number that names no value is the table's fault: it stays as written, as on the pages.
      if (too_large || n == 0 || n > values.size()) out.append(pattern.substr(i, j + 2 - i));
      else value(n - 1);
      i = j + 2;
      continue;
    }
    // A lone "%", or "%5" without "$@", is copied as written.
    out += '%';
    ++i;
  }
  return out;
}

std::string tr_args(const app::App& app, std::string_view pattern, const std::vector<std::string>& values) {
  return fill_placeholders(tr(app, pattern), values);
}

Result<Json> set_language_command(const app::App& app, const Json& args) {
  // A missing "table" hands over an empty one: English, and waiters are still released.
  set_translations(app, args.contains("table") ? args["table"] : Json::object());
  return Json(nullptr);
}

}  // namespace qm::l10n
