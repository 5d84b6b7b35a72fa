// Three X connections, all the reader's: the data one carries only the recorded stream (EnableContext
// never returns while recording), the query one serves the reader's own requests, and the control one
// made the context and frees it as the reader ends. The reader polls the data connection beside a
// descriptor that wakes it when its thread is stopped or the switch goes off. The reader and the
// engine are joined by an unbounded channel; closing either end ends the other, and the engine's
// wait also ends at its thread's stop. Typed keys and texts are never logged.
#include "keys/expansion.h"

#include <glib.h>
#include <poll.h>
#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>

#include "app/strand.h"
#include "base/stop_wake.h"
#include "clipboard/clipboard.h"
#include "clipboard/typing.h"
#include "link/turns.h"
#include "link/host.h"
#include "windows/drawer.h"

namespace qm::expansion {

namespace {

using std::chrono::steady_clock;

// How long the engine waits for the actions' strand to take an expansion; keys typed meanwhile wait.
constexpr auto kTurnWait = std::chrono::seconds(10);
constexpr std::string_view kTag = "[expansion] ";
constexpr auto kMappingAge = std::chrono::seconds(5);
constexpr uint8_t kKeyPress = 2;
// Categories of a recorded reply, as the X RECORD extension numbers them (xcb names none).
constexpr uint8_t kFromServer = 0;
constexpr uint8_t kEndOfData = 5;

// --- the channel from the reader to the engine

struct ChannelState {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::deque<TypedKey> keys;
  bool sender_gone = false;
  bool receiver_gone = false;
};

class Sender {
 public:
  explicit Sender(std::shared_ptr<ChannelState> s) : s_(std::move(s)) {}
  Sender(Sender&&) = default;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->sender_gone = true;
    s_->ready.notify_all();
  }
  // False when the engine is gone.
  bool send(TypedKey key) {
    std::lock_guard lock(s_->mutex);
    if (s_->receiver_gone) return false;
    s_->keys.push_back(key);
    s_->ready.notify_one();
    return true;
  }

 private:
  std::shared_ptr<ChannelState> s_;
};

class Receiver {
 public:
  explicit Receiver(std::shared_ptr<ChannelState> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) = default;
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver_gone = true;
    s_->keys.clear();
  }
  // Blocks until a key comes; none once the sender is gone and everything was taken, or at the stop.
  std::optional<TypedKey> receive(std::stop_token stop) {
    std::unique_lock lock(s_->mutex);
    // No deadline: the next key may be hours away; the stop and the sender's end wake the wait.
    s_->ready.wait(lock, stop, [&] { return !s_->keys.empty() || s_->sender_gone; });
    if (s_->keys.empty()) return std::nullopt;
    TypedKey key = s_->keys.front();
    s_->keys.pop_front();
    return key;
  }
  // Whether a key waits; usable after this end is gone, and then true: the engine stopped, so what
  // the user typed since is not known.
  std::function<bool()> pending_probe() const {
    return [s = s_] {
      std::lock_guard lock(s->mutex);
      return s->receiver_gone || !s->keys.empty();
    };
  }

 private:
  std::shared_ptr<ChannelState> s_;
};

// --- X helpers

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

std::string connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "the X connection failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an X extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory for the X connection";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "an X request was too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "cannot parse the X display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the X server has no such screen";
    default: return "cannot open the X display";
  }
}

Result<Connection> open_display(int* screen = nullptr) {
  Connection conn(xcb_connect(nullptr, screen));
  if (int code = xcb_connection_has_error(conn.get()); code != 0) return fail(connection_error_text(code));
  return conn;
}

// --- the App's listener and keyword list

// The off switch of the App's running listener; the reader stops once it is pulled.
struct Listening {
  std::mutex lock;  // guards `off` only
  std::stop_source off{std::nostopstate};
  ~Listening() { off.request_stop(); }
};

// Puts `next` in place of the running listener's switch and pulls that one (outside the lock).
void replace_listener(const app::App& app, std::stop_source next) {
  auto listening = app.state_or_make<Listening>();
  {
    std::lock_guard lock(listening->lock);
    std::swap(listening->off, next);
  }
  next.request_stop();
}

struct KeywordList {
  std::shared_mutex lock;
  std::vector<Keyword> keywords;
};

std::shared_ptr<KeywordList> keyword_list(const app::App& app) { return app.state_or_make<KeywordList>(); }

struct ReaderState {
  Connection data;
  Connection query;
  Connection control;
  uint32_t context = 0;
  xcb_window_t root = 0;
  KeyboardMapping mapping;
  Sender sender;
  std::stop_token off;  // the switch
};

// The context goes before its connections close.
void end_context(ReaderState& r) {
  xcb_connection_t* c = r.control.get();
  xcb_record_disable_context(c, r.context);
  xcb_record_free_context(c, r.context);
  xcb_flush(c);
}

uint16_t pointer_mask(xcb_connection_t* query, xcb_window_t root) {
  auto cookie = xcb_query_pointer(query, root);
  Owned<xcb_query_pointer_reply_t, ::free> reply(xcb_query_pointer_reply(query, cookie, nullptr));
  return reply ? reply->mask : 0;
}

void handle_press(ReaderState& r, uint8_t keycode, bool& engine_gone) {
  if (steady_clock::now() - r.mapping.read_at > kMappingAge) {
    if (auto fresh = read_keyboard_mapping(r.query.get()); fresh) r.mapping = std::move(*fresh);
  }
  std::vector<uint32_t> columns;
  for (unsigned column = 0; column < r.mapping.per_keycode; ++column) columns.push_back(r.mapping.keysym(keycode, column));
  if (typing::take_own_key(columns)) return;
  const uint16_t mask = pointer_mask(r.query.get(), r.root);
  if (auto key = key_for_press(r.mapping, keycode, mask); key && !r.sender.send(*key)) engine_gone = true;
}

// The next recorded reply; null at the stop, at the stream's end or when the connection failed.
Owned<xcb_record_enable_context_reply_t, ::free> next_recorded(xcb_connection_t* data,
                                                                xcb_record_enable_context_cookie_t cookie,
                                                                const StopWake& wake) {
  for (;;) {
    if (wake.stopped()) return nullptr;
    void* raw = nullptr;
    xcb_generic_error_t* raw_error = nullptr;
    if (xcb_poll_for_reply(data, cookie.sequence, &raw, &raw_error) != 0) {
      Owned<xcb_generic_error_t, ::free> error(raw_error);
      return Owned<xcb_record_enable_context_reply_t, ::free>(static_cast<xcb_record_enable_context_reply_t*>(raw));
    }
    if (xcb_connection_has_error(data)) return nullptr;
    // No deadline: the next key may be hours away; the stop wakes the wait.
    pollfd fds[2] = {{xcb_get_file_descriptor(data), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    ::poll(fds, 2, wake.bound(-1));
  }
}

void read_recorded(ReaderState& r, const StopWake& wake) {
  xcb_connection_t* data = r.data.get();
  auto cookie = xcb_record_enable_context(data, r.context);
  if (xcb_flush(data) <= 0) return;
  bool engine_gone = false;
  while (!engine_gone) {
    auto reply = next_recorded(data, cookie, wake);
    if (!reply) return;
    if (reply->category == kEndOfData) return;
    if (reply->category != kFromServer || reply->client_swapped) continue;
    const uint8_t* bytes = xcb_record_enable_context_data(reply.get());
    const int length = xcb_record_enable_context_data_length(reply.get());
    for (int at = 0; at + 32 <= length && !engine_gone; at += 32) {
      if ((bytes[at] & 0x7F) != kKeyPress) continue;
      if (typing::own_keys_busy()) continue;
      handle_press(r, bytes[at + 1], engine_gone);
    }
  }
}

// Ends at its thread's stop, at the switch's and once the engine is gone; its connections and its
// end of the channel close as it returns.
void record_reader_loop(ReaderState r, std::stop_token stop) {
  const StopWake wake(stop, r.off);
  read_recorded(r, wake);
  end_context(r);
}

bool drawer_visible(const app::App& app) {
  bool visible = false;
  bool asked = app.run_on_main_wait(
      [&] { visible = app.has_window(drawer::kLabel) && app.window_visible(drawer::kLabel); });
  return asked && visible;
}

std::string clipboard_for_expansion(const Result<clipboard::ClipboardContents>& held) {
  // A concealed copy is never handed to the host.
  if (!held || held->secret || !held->text) return {};
  return *held->text;
}

void expand(const app::App& app, const Keyword& match, bool delimiter, const Receiver& keys, std::stop_token stop) {
  if (drawer_visible(app)) return;
  const uint32_t erase = static_cast<uint32_t>(g_utf8_strlen(match.keyword.c_str(), -1)) + (delimiter ? 1 : 0);
  expand_match(app, match.id, erase, keys.pending_probe(), std::move(stop));
}

// Ends at its thread's stop and once the reader is gone; its end of the channel closes as it returns.
void expansion_engine_loop(const app::App& app, Receiver keys, std::stop_token stop) {
  TypedText typed;
  while (auto key = keys.receive(stop)) {
    std::optional<Keyword> match;
    const bool delimiter = key->kind == TypedKey::Kind::delimiter;
    switch (key->kind) {
      case TypedKey::Kind::character:
        typed.push(key->c);
        match = match_keyword(app, typed.utf8(), false);
        break;
      case TypedKey::Kind::delimiter:
        match = match_keyword(app, typed.utf8(), true);
        typed.clear();
        break;
      case TypedKey::Kind::reset:
        typed.clear();
        break;
    }
    if (!match) continue;
    typed.clear();
    expand(app, *match, delimiter, keys, stop);
  }
}

// Starts the reader and the engine; the reader also stops once `off` is requested.
Result<void> start_listener(const app::App& app, std::stop_token off) {
  auto channel = std::make_shared<ChannelState>();
  if (env("DISPLAY").value_or("").empty()) return fail("no X display");
  int screen_number = 0;
  auto control = open_display(&screen_number);
  if (!control) return std::unexpected(control.error());
  xcb_connection_t* c = control->get();
  Owned<xcb_query_extension_reply_t, ::free> ext(
      xcb_query_extension_reply(c, xcb_query_extension(c, 6, "RECORD"), nullptr));
  if (!ext || !ext->present) return fail("the X server has no RECORD extension");
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  if (screen_number < 0 || screen_number >= screens.rem) return fail("no X screen");
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  const xcb_window_t root = screens.data->root;
  auto mapping = read_keyboard_mapping(c);
  if (!mapping) return std::unexpected(mapping.error());

  const uint32_t context = xcb_generate_id(c);
  xcb_record_range_t range{};
  range.device_events.first = kKeyPress;
  range.device_events.last = kKeyPress;
  const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
  Owned<xcb_generic_error_t, ::free> error(
      xcb_request_check(c, xcb_record_create_context_checked(c, context, 0, 1, 1, &clients, &range)));
  if (error) return fail("the X server refused a RECORD context (error " + std::to_string(error->error_code) + ")");

  auto data = open_display();
  if (!data) return std::unexpected(data.error());
  auto query = open_display();
  if (!query) return std::unexpected(query.error());

  ReaderState reader{std::move(*data), std::move(*query), std::move(*control), context, root, std::move(*mapping),
                     Sender(channel), std::move(off)};
  app.run_thread("expansion-reader", [r = std::move(reader)](std::stop_token stop) mutable {
    record_reader_loop(std::move(r), std::move(stop));
  });
  app.run_thread("expansion-engine", [app, keys = Receiver(channel)](std::stop_token stop) mutable {
    expansion_engine_loop(app, std::move(keys), std::move(stop));
  });
  return {};
}

size_t utf8_char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string utf8_of(char32_t c) {
  char buf[6];
  const int n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  return std::string(buf, static_cast<size_t>(n));
}

// The first character of the full upper-case mapping.
std::optional<char32_t> upper_first(char32_t c) {
  const std::string one = utf8_of(c);
  Owned<gchar, g_free> upper(g_utf8_strup(one.c_str(), static_cast<gssize>(one.size())));
  if (!upper || upper.get()[0] == '\0') return std::nullopt;
  return static_cast<char32_t>(g_utf8_get_char(upper.get()));
}

bool is_alphabetic(char32_t c) { return g_unichar_isalpha(static_cast<gunichar>(c)) != 0; }

enum class KeyClass { ignored, delimiter, reset, character };

KeyClass class_of(uint32_t keysym) {
  if ((keysym >= 0xFFE1 && keysym <= 0xFFEE) || keysym == 0xFF7E || keysym == 0xFE03) return KeyClass::ignored;
  if (keysym == 0x20 || keysym == 0xFF09 || keysym == 0xFE20 || keysym == 0xFF0D || keysym == 0xFF8D)
    return KeyClass::delimiter;
  if (keysym == 0xFF08 || keysym == 0xFF1B || keysym == 0xFFFF || (keysym >= 0xFF50 && keysym <= 0xFF57))
    return KeyClass::reset;
  return KeyClass::character;
}

}  // namespace

uint32_t KeyboardMapping::keysym(uint8_t keycode, unsigned column) const {
  if (keycode < lowest || column >= per_keycode) return 0;
  const size_t index = size_t(keycode - lowest) * per_keycode + column;
  return index < keysyms.size() ? keysyms[index] : 0;
}

std::optional<char32_t> keysym_to_char(uint32_t keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return keysym;
  if (keysym >= 0x1000100 && keysym <= 0x110FFFF) {
    const char32_t c = keysym - 0x1000000;
    if (c >= 0xD800 && c <= 0xDFFF) return std::nullopt;
    return c;
  }
  if (keysym >= 0xFFB0 && keysym <= 0xFFB9) return U'0' + (keysym - 0xFFB0);
  switch (keysym) {
    case 0xFFAA: return U'*';
    case 0xFFAB: return U'+';
    case 0xFFAD: return U'-';
    case 0xFFAE: return U'.';
    case 0xFFAF: return U'/';
    default: break;
  }
  // The legacy character keysyms (Cyrillic, Latin-2, Greek, the euro sign, ...); the function
  // and keypad ones stay as the table has them.
  if (keysym >= 0xFF00) return std::nullopt;
  const char32_t c = xkb_keysym_to_utf32(keysym);
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
  return c;
}

std::optional<TypedKey> key_for_press(const KeyboardMapping& mapping, uint8_t keycode, uint16_t mask) {
  const uint32_t base = mapping.keysym(keycode, 0);
  if (base != 0) {
    switch (class_of(base)) {
      case KeyClass::ignored: return std::nullopt;
      case KeyClass::delimiter: return TypedKey{TypedKey::Kind::delimiter};
      case KeyClass::reset: return TypedKey{TypedKey::Kind::reset};
      case KeyClass::character: break;
    }
  }
  if ((mask & (kControl | kMod1 | kMod4)) != 0) return TypedKey{TypedKey::Kind::reset};
  unsigned column = 0;
  if ((mask & kMod5) && mapping.per_keycode >= 5 && mapping.keysym(keycode, 4) != 0) column = 4;
  else if ((mask & kGroup2) && mapping.per_keycode >= 3 && mapping.keysym(keycode, 2) != 0) column = 2;
  const uint32_t lower = mapping.keysym(keycode, column);
  const uint32_t upper = mapping.keysym(keycode, column + 1);
  const bool shift = (mask & kShift) != 0;
  const bool lock = (mask & kLock) != 0;

  auto shifted = [&]() -> std::optional<char32_t> {
    if (upper != 0) return keysym_to_char(upper);
    auto c = keysym_to_char(lower);
    if (!c) return std::nullopt;
    return upper_first(*c);
  };
  std::optional<char32_t> out;
  const auto c = keysym_to_char(lower);
  if (!c) {
    if (shift) out = shifted();
  } else if ((*c >= U'A' && *c <= U'Z') || (*c >= U'a' && *c <= U'z')) {
    out = lock != shift ? shifted() : c;
  } else if (*c >= 0xAA) {
    out = (lock && is_alphabetic(*c)) != shift ? shifted() : c;
  } else {
    out = shift ? shifted() : c;
  }
  if (!out) return std::nullopt;
  if (*out == U' ') return TypedKey{TypedKey::Kind::delimiter};
  return TypedKey{TypedKey::Kind::character, *out};
}

Result<KeyboardMapping> read_keyboard_mapping(xcb_connection_t* conn) {
  const xcb_setup_t* setup = xcb_get_setup(conn);
  if (setup == nullptr) return fail("no X connection");
  const uint8_t lowest = setup->min_keycode;
  const uint8_t count = static_cast<uint8_t>(setup->max_keycode - lowest + 1);
  xcb_generic_error_t* raw_error = nullptr;
  Owned<xcb_get_keyboard_mapping_reply_t, ::free> reply(
      xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, lowest, count), &raw_error));
  Owned<xcb_generic_error_t, ::free> error(raw_error);
  if (!reply) {
    return fail(error ? "GetKeyboardMapping failed (error " + std::to_string(error->error_code) + ")"
                      : std::string("the X connection failed"));
  }
  KeyboardMapping out;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  out.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
  out.per_keycode = reply->keysyms_per_keycode;
  out.lowest = lowest;
  out.read_at = steady_clock::now();
  return out;
}

Result<std::vector<Keyword>> read_keywords(const Json& answer) {
  if (!answer.is_array()) return fail("keywords: the answer is not a list");
  std::vector<Keyword> out;
  for (size_t i = 0; i < answer.size(); ++i) {
    const Json& item = answer[i];
    const std::string at = "keywords[" + std::to_string(i) + "]";
    if (!item.is_object()) return fail(at + " is not an object");
    auto id = item.find("id");
    auto keyword = item.find("keyword");
    auto waits = item.find("waitsForDelimiter");
    if (id == item.end() || !id->is_string()) return fail(at + ": id is missing or not a text");
    if (keyword == item.end() || !keyword->is_string()) return fail(at + ": keyword is missing or not a text");
    if (waits == item.end() || !waits->is_boolean())
      return fail(at + ": waitsForDelimiter is missing or not true or false");
    out.push_back({id->get<std::string>(), keyword->get<std::string>(), waits->get<bool>()});
  }
  return out;
}

std::optional<Keyword> match_keyword(std::span<const Keyword> keywords, std::string_view typed, bool delimiter) {
  const Keyword* best = nullptr;
  size_t best_length = 0;
  for (const auto& k : keywords) {
    if (k.waits_for_delimiter != delimiter || !typed.ends_with(k.keyword)) continue;
    const size_t length = utf8_char_count(k.keyword);
    if (best == nullptr || length >= best_length) {
      best = &k;
      best_length = length;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<Keyword> match_keyword(const app::App& app, std::string_view typed, bool delimiter) {
  auto list = keyword_list(app);
  std::shared_lock lock(list->lock);
  return match_keyword(list->keywords, typed, delimiter);
}

void TypedText::push(char32_t c) {
  chars_.push_back(c);
  if (chars_.size() > kTypedLimit) chars_.erase(0, chars_.size() - kTypedLimit);
}

std::string TypedText::utf8() const {
  std::string out;
  for (char32_t c : chars_) out += utf8_of(c);
  return out;
}

void load_keywords(const app::App& app) {
  auto answer = host::host_call(app, "keywords", Json::object());
  if (!answer) return log_line(kTag, answer.error().text);
  auto keywords = read_keywords(*answer);
  if (!keywords) return log_line(kTag, keywords.error().text);
  auto list = keyword_list(app);
  std::unique_lock lock(list->lock);
  list->keywords = std::move(*keywords);
}

std::string_view expansion_reach() {
  // The listener records key presses through the X server, the same test it starts with.
  if (env("DISPLAY").value_or("").empty()) return "none";
  return env("WAYLAND_DISPLAY") ? "x11Apps" : "everywhere";
}

void set_expansion_listening(const app::App& app, bool on) {
  // The list is reloaded whatever happens next.
  if (on) load_keywords(app);
  replace_listener(app, std::stop_source(std::nostopstate));
  if (!on) return;
  std::stop_source off;
  if (auto started = start_listener(app, off.get_token()); !started) {
    log_line(kTag, "cannot listen for keywords: " + started.error().text);
    return;
  }
  // Switches take one queue; were two to overlap, the listener the other started is pulled here, so
  // no more than one runs.
  replace_listener(app, std::move(off));
}

namespace {

// The queue's tag, and the count of pushes handed in to it.
struct SwitchOrder {
  static constexpr std::string_view name = "expansion-switch";
  std::atomic<uint64_t> pushes{0};
};

std::atomic<uint64_t>& pushes_of(const app::App& app) { return app.state_or_make<SwitchOrder>()->pushes; }

}  // namespace

void on_expansion_changed(const app::App& app, bool on) {
  pushes_of(app).fetch_add(1);
  app::strand_of<SwitchOrder>(app).post(app, [app, on] { set_expansion_listening(app, on); });
}

uint64_t expansion_pushes_so_far(const app::App& app) { return pushes_of(app).load(); }

void start_expansion_listening(const app::App& app, bool on, uint64_t pushes_before) {
  // Compared on the queue: a push handed in after the comparison also runs after it.
  app::strand_of<SwitchOrder>(app).post(app, [app, on, pushes_before] {
    if (pushes_of(app).load() == pushes_before) set_expansion_listening(app, on);
  });
}

void expand_match(const app::App& app, const std::string& id, uint32_t erase, std::function<bool()> typed_since,
                  std::stop_token stop) {
  // Whether the turn started, and its end; the engine stops waiting at the deadline only if it has
  // not started, so keys typed after the match wait for the paste. The stop ends either wait.
  struct Turn {
    std::mutex mutex;
    std::condition_variable_any changed;
    enum class Stage { waiting, running, done, dropped } stage = Stage::waiting;
  };
  auto turn = std::make_shared<Turn>();
  actions::run_in_turn(app, [app, id, erase, turn, typed_since = std::move(typed_since)] {
    {
      std::lock_guard lock(turn->mutex);
      if (turn->stage != Turn::Stage::waiting) return;
      turn->stage = Turn::Stage::running;
    }
    struct Finished {
      Turn& turn;
      ~Finished() {
        {
          std::lock_guard lock(turn.mutex);
          turn.stage = Turn::Stage::done;
        }
        turn.changed.notify_all();
      }
    } finished{*turn};
    // Read in this turn: a paste queued before it has put its clip there by now, and none comes
    // between this read and the put-back.
    auto held = clipboard::read_clipboard_contents(app);
    auto answer = host::host_call(app, "expandKeyword", Json{{"id", id}, {"clipboard", clipboard_for_expansion(held)}});
    if (!answer) return log_line(kTag, answer.error().text);
    // A key typed since the match moved the caret: the erase count no longer fits.
    if (typed_since()) return;
    const Json text = answer->is_object() ? answer->value("text", Json()) : Json();
    if (text.is_string() && !text.get_ref<const std::string&>().empty()) {
      typing::paste_text(app, text.get<std::string>(), erase, std::move(held));
      return;
    }
    if (answer->is_object() && answer->value("fields", Json()) == Json(true)) {
      drawer::show_drawer(app);
      app.emit_to(drawer::kLabel, "expand-snippet", Json{{"id", id}, {"erase", erase}});
    }
  });
  std::unique_lock lock(turn->mutex);
  turn->changed.wait_for(lock, stop, kTurnWait, [&] { return turn->stage != Turn::Stage::waiting; });
  if (turn->stage == Turn::Stage::waiting) {
    turn->stage = Turn::Stage::dropped;
    if (!stop.stop_requested()) log_line(kTag, "the actions stayed busy; a keyword was not expanded");
    return;
  }
  // The turn's own steps have deadlines (the host call, the paste); the stop ends this wait sooner.
  turn->changed.wait(lock, stop, [&] { return turn->stage == Turn::Stage::done; });
}

Result<Json> paste_expansion_command(const commands::Context& ctx, const Json& args) {
  std::string text = args["text"].get<std::string>();
  const uint64_t asked = args["erase"].get<uint64_t>();
  const uint32_t erase = static_cast<uint32_t>(std::min<uint64_t>(asked, kMaxErase));
  app::App app = ctx.app;
  app.run_on_main([app] {
    if (app.has_window(drawer::kLabel)) app.hide_window(drawer::kLabel);
  });
  actions::run_in_turn(app, [app, text = std::move(text), erase]() mutable {
    typing::paste_expansion_worker(app, std::move(text), erase);
  });
  return Json(nullptr);
}

}  // namespace qm::expansion
