// Typing a clip as key presses (`type_out`, X11 only) and the paste of text expansion
// (`paste_text`: erase the keyword, paste through the clipboard, put the old text back).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "clipboard/clipboard.h"
#include "link/commands.h"

namespace qm::typing {

// How many jobs are sending keys of ours right now; the keyword listener drops keys while it is
// above 0. A count, so one job ending never clears it under another that still types.
extern std::atomic<uint32_t> own_keys_in_flight;
// Set while a `type_out` job runs; at most one runs at a time.
extern std::atomic<bool> typing_in_progress;

inline bool own_keys_busy() { return own_keys_in_flight.load() > 0; }

// Holds one count of own_keys_in_flight for its lifetime.
class OwnKeys {
 public:
  OwnKeys() { own_keys_in_flight.fetch_add(1); }
  OwnKeys(OwnKeys&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  OwnKeys(const OwnKeys&) = delete;
  OwnKeys& operator=(const OwnKeys&) = delete;
  OwnKeys& operator=(OwnKeys&&) = delete;
  ~OwnKeys() { release(); }
  void release() {
    if (std::exchange(held_, false)) own_keys_in_flight.fetch_sub(1);
  }

 private:
  bool held_ = true;
};

// The keys a job is about to send, by keysym, in order: the keyword listener skips exactly these
// and still hears what the user types meanwhile. Each is forgotten once seen or after a while.
void expect_own_keys(std::initializer_list<uint32_t> keysyms, uint32_t repeat = 1);
// True (and that key forgotten) when the next expected key is among `pressed` (the keysyms of the
// pressed key's columns).
bool take_own_key(std::span<const uint32_t> pressed);

// One step of typing: a run of ordinary characters, or one special key (Tab, Return).
struct TypeStep {
  std::string text;
  std::string key;  // empty for a text run
  bool operator==(const TypeStep&) const = default;
};
// Tab -> Tab; LF, CR LF and a lone CR -> one Return each; everything else collects into runs.
std::vector<TypeStep> type_steps(std::string_view text);
// A run cut into pieces of at most `limit` characters (UTF-8 sequences kept whole).
std::vector<std::string> text_pieces(std::string_view run, size_t limit);

// Command `type_out` {text}: null, "Wayland takes no typing from apps" or "Already typing".
Result<Json> type_out_command(const commands::Context& ctx, const Json& args);
// Body of type_out, on the named actions' strand; clears typing_in_progress when it ends.
void type_text_out(std::string text);

// Erases `erase` characters, pastes the text through the clipboard and, a moment later on the
// actions' strand, puts the previous clipboard back (text, file list, picture) when the clipboard
// still holds ours. Blocking: worker threads only. `held` is the clipboard as the caller just read
// it (read_clipboard_contents), if it did.
void paste_text(const app::App& app, const std::string& text, uint32_t erase,
                std::optional<Result<clipboard::ClipboardContents>> held = std::nullopt);
// Worker body for the expansion command: waits 150 ms, then paste_text.
void paste_expansion_worker(app::App app, std::string text, uint32_t erase);

}  // namespace qm::typing
