// Keyword expansion of snippets: an X RECORD listener turns every key press of every client into
// characters, word ends and resets, and an engine matches what was typed against the host's keywords.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "link/commands.h"

typedef struct xcb_connection_t xcb_connection_t;

namespace qm::expansion {

// The longest typed text kept; a longer keyword never matches.
inline constexpr size_t kTypedLimit = 48;
// A pasted expansion erases at most the longest keyword and its word end.
inline constexpr uint32_t kMaxErase = kTypedLimit + 1;

struct KeyboardMapping {
  std::vector<uint32_t> keysyms;
  uint8_t per_keycode = 0;
  uint8_t lowest = 0;
  std::chrono::steady_clock::time_point read_at;
  // 0 when the keycode or column is outside the table.
  uint32_t keysym(uint8_t keycode, unsigned column) const;
};

struct TypedKey {
  enum class Kind { character, delimiter, reset };
  Kind kind = Kind::reset;
  char32_t c = 0;
  bool operator==(const TypedKey&) const = default;
};

// Modifier bits of a core pointer/key state.
inline constexpr uint16_t kShift = 0x1, kLock = 0x2, kControl = 0x4, kMod1 = 0x8, kMod4 = 0x40, kMod5 = 0x80,
                          kGroup2 = 0x2000;

std::optional<char32_t> keysym_to_char(uint32_t keysym);
// What a key press with this modifier state sends to the engine; none for modifiers, keys without
// a character and presses that leave the typed text alone.
std::optional<TypedKey> key_for_press(const KeyboardMapping& mapping, uint8_t keycode, uint16_t mask);
Result<KeyboardMapping> read_keyboard_mapping(xcb_connection_t* conn);

struct Keyword {
  std::string id;
  std::string keyword;
  bool waits_for_delimiter = false;
  bool operator==(const Keyword&) const = default;
};

// The host's `keywords` answer; fails on anything but an array of complete records.
Result<std::vector<Keyword>> read_keywords(const Json& answer);
// The longest keyword of the flag whose bytes end `typed` (no word boundary); on equal length the
// later one in the list.
std::optional<Keyword> match_keyword(std::span<const Keyword> keywords, std::string_view typed, bool delimiter);
// The same against the App's list (empty until load_keywords).
std::optional<Keyword> match_keyword(const app::App& app, std::string_view typed, bool delimiter);

// The last characters typed, at most kTypedLimit.
class TypedText {
 public:
  void push(char32_t c);
  void clear() { chars_.clear(); }
  std::string utf8() const;

 private:
  std::u32string chars_;
};

// Where typed keywords can be heard: "everywhere" (an X11 session), "x11Apps" (a Wayland desktop
// with XWayland: only programs that run on X11) or "none" (no X display to listen on). Any thread.
std::string_view expansion_reach();

// Reloads the App's keyword list from the host; the old list stays on a failure. Worker thread.
void load_keywords(const app::App& app);
// Stops the App's listener; with `on`, reloads the keywords and starts a new listener and engine.
// Their threads end once switched off, at the App's stop_threads, or when the X connection ends.
void set_expansion_listening(const app::App& app, bool on);
// A host push: set_expansion_listening on the one queue every switch goes through, so switches take
// effect in the order they were handed in (the last one wins). Any thread; never waits.
void on_expansion_changed(const app::App& app, bool on);
// How many pushes were handed in so far; the start-up notes it before it reads the settings.
uint64_t expansion_pushes_so_far(const app::App& app);
// The start-up's switch, on the same queue. `pushes_before` is expansion_pushes_so_far() from before
// the settings were read: a push handed in since is at least as new as that read and wins.
void start_expansion_listening(const app::App& app, bool on, uint64_t pushes_before);

// One keyword's expansion, from the engine's thread: in one turn on the actions' strand it reads the
// clipboard, asks the host for the text and pastes it (the old clipboard goes back afterwards), or
// opens the drawer's fill-in. Returns when that turn has ended; gives the turn up when the strand
// has not started it within a deadline or `stop` comes first, and stops waiting for a started one at
// `stop`. `typed_since` answers whether a key came after the match (the erase count then no longer
// fits); the turn keeps its own copy.
void expand_match(const app::App& app, const std::string& id, uint32_t erase, std::function<bool()> typed_since,
                  std::stop_token stop = {});

// Command `paste_expansion` {text, erase}: hides the drawer and pastes in turn; answers null.
Result<Json> paste_expansion_command(const commands::Context& ctx, const Json& args);

}  // namespace qm::expansion
