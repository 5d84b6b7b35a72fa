// Copies to the host: deciding what a copy is from the offered types, and the `copied` report.
// The watches (capture_x11.cpp, wayland.cpp) do the reading; the rules live here once.
#include "clipboard/capture.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "desktop/desktop.h"
#include "link/host.h"
#include "clipboard/pictures.h"
#include "app/strand.h"
#include "clipboard/thumbnails.h"

namespace qm::capture {

// Written by the Wayland watch and read with load() from any thread; report_copy checks it only
// when a queued X11 report actually runs on the strand, so a watch that starts meanwhile still
// drops reports that were queued earlier.
std::atomic<bool> wayland_watch_active{false};

namespace {

constexpr std::string_view kTag = "[clipboard] ";
constexpr std::string_view kUriList = "text/uri-list";

// Exact whole-string match: "text/plain" does not match "text/plain;charset=utf-8".
bool holds(const std::vector<std::string>& types, std::string_view type) {
  return std::ranges::find(types, type) != types.end();
}

// -1 marks a non-hex character, so callers test for >= 0 before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; a '%' without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist before the end: "a%41b" becomes "aAb", while a trailing "%4" is
    // copied as it is. Decoded bytes may be NUL or invalid UTF-8, so callers check or repair the
    // result.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  // An all-space input yields an empty view, so find_last_not_of below always finds a character.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Length of the well-formed UTF-8 sequence at the start of `bytes`; 0 when it is not one.
size_t sequence_length(std::string_view bytes) {
  // The caller guarantees at least one byte. The lead byte gives the length (0xxxxxxx is 1,
  // 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4), and a continuation byte or 0xF8 and above gives
  // 0. For example, "\xC3\xA9" has lead 0xC3, and 0xC3 >> 5 is 6, so the length is 2.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > bytes.size() || !is_valid_utf8(bytes.substr(0, length))) return 0;
  return length;
}

// Cuts to the first 64 characters after replacing invalid UTF-8.
std::string source_piece(std::string_view bytes) {
  // The text is valid after this, so stepping by the lead byte lands on character boundaries. A
  // 70-character ASCII name is cut to 64 bytes.
  std::string text = to_valid_utf8(bytes);
  size_t chars = 0, at = 0;
  while (at < text.size() && chars < 64) {
    const auto lead = static_cast<unsigned char>(text[at]);
    at += lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
    ++chars;
  }
  return text.substr(0, std::min(at, text.size()));
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  // Fast path: valid input is copied whole. Otherwise each byte that starts no valid sequence
  // becomes U+FFFD and only that one byte is skipped, so "a\xFFb" becomes "a", U+FFFD, "b".
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t length = sequence_length(bytes);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return out;
}

OfferKinds x11_offer_kinds(const std::vector<std::string>& types) {
  OfferKinds kinds;
  kinds.concealed = holds(types, kPasswordHint);
  kinds.files = holds(types, kUriList) || holds(types, "x-special/gnome-copied-files");
  kinds.picture = std::ranges::any_of(types, [](const std::string& t) { return t.starts_with("image/"); });
  return kinds;
}

OfferKinds wayland_offer_kinds(const std::vector<std::string>& types) {
  return {holds(types, kPasswordHint), holds(types, kUriList), holds(types, "image/png")};
}

// Each reader runs at most once. The text is read before the picture whenever no files were taken,
// because the text decides whether the picture is needed at all.
std::optional<CopiedClip> decide_copy(const OfferKinds& kinds, const ClipReaders& read) {
  if (kinds.concealed) return Concealed{};
  if (kinds.files) {
    if (auto paths = read.files(); !paths.empty()) return Files{std::move(paths)};
  }
  std::string text = read.text();
  // Text wins unless a picture is also offered and the text is only a web address. An empty file
  // list falls through to here.
  if (!text.empty() && (!kinds.picture || !pictures::is_bare_web_link(text))) return Text{std::move(text)};
  if (!kinds.picture) return std::nullopt;
  // A browser's picture copy comes with the picture's address as text: the picture wins.
  if (auto picture = read.picture()) return std::move(*picture);
  // The picture could not be read or decoded, so the address text is kept rather than losing the
  // copy.
  if (!text.empty()) return Text{std::move(text)};
  return std::nullopt;
}

std::vector<std::string> file_paths_from_uri_list(std::string_view list) {
  constexpr std::string_view kPrefix = "file://";
  std::vector<std::string> paths;
  while (!list.empty()) {
    const auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(kPrefix)) continue;
    std::string path = percent_decode(line.substr(kPrefix.size()));
    if (is_valid_utf8(path)) paths.push_back(std::move(path));
  }
  return paths;
}

std::optional<std::string> uri_list_line_to_path(std::string_view line) {
  line = trim(line);
  constexpr std::string_view kPrefix = "file://";
  if (line.size() < kPrefix.size() || !line.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = line.substr(kPrefix.size());
  // The query and fragment are cut off; npos keeps the whole rest.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string kept(slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash));
  std::erase_if(kept, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });  // URL parsers drop these
  std::string_view path = kept;
  std::string decoded;
  // Each segment between slashes is decoded on its own and rejoined with a single '/'.
  while (!path.empty()) {
    path.remove_prefix(1);  // the '/' before each segment
    const auto next = path.find('/');
    decoded += "/" + percent_decode(path.substr(0, next));
    path = next == std::string_view::npos ? std::string_view{} : path.substr(next);
  }
  return to_valid_utf8(decoded);
}

std::vector<std::string> offered_text_types(const std::vector<std::string>& types) {
  std::vector<std::string> offered;
  for (std::string_view type : kTextTypes) {
    if (holds(types, type)) offered.emplace_back(type);
  }
  return offered;
}

std::optional<std::string> choose_text_type(const std::vector<std::string>& types) {
  auto offered = offered_text_types(types);
  if (offered.empty()) return std::nullopt;
  return std::move(offered.front());
}

std::optional<std::string> decode_text(std::string_view type, std::string_view bytes) {
  // These charset-named types are repaired, never refused.
  if (type == "text/plain;charset=utf-8" || type == "UTF8_STRING") return to_valid_utf8(bytes);
  // Compound text starts out in Latin-1; other character sets are switched to by escapes.
  if (type == "COMPOUND_TEXT" && bytes.find('\x1B') != std::string_view::npos) return std::nullopt;
  if (type != "STRING" && type != "COMPOUND_TEXT" && is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Latin-1 to UTF-8: byte 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9, which is "é".
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// "firefox\0Firefox\0" gives the pieces "firefox" and "Firefox". Empty pieces between separators
// are skipped, and a single piece serves as both class and instance.
std::optional<CopySource> source_window_text(std::string_view wm_class) {
  std::vector<std::string_view> pieces;
  while (!wm_class.empty()) {
    const auto end = wm_class.find('\0');
    if (end != 0) pieces.push_back(wm_class.substr(0, end));
    if (end == std::string_view::npos) break;
    wm_class.remove_prefix(end + 1);
  }
  if (pieces.empty()) return std::nullopt;
  const std::string klass = source_piece(pieces.size() >= 2 ? pieces[1] : pieces[0]);
  const std::string instance = source_piece(pieces[0]);
  // With the example above, source is "Firefox" and origin is "firefox\nFirefox".
  return CopySource{klass, instance + "\n" + klass};
}

void add_copy_source(Json& params, const std::optional<CopySource>& source) {
  if (!source) return;
  params["source"] = source->source;
  params["origin"] = source->origin;
}

Json copied_params(const CopiedClip& copy, const std::optional<CopySource>& source) {
  Json params = Json::object();
  // A picture takes neither branch and would get only the source keys; record_copy sends pictures
  // elsewhere before calling this.
  if (std::holds_alternative<Concealed>(copy)) {
    // Never a source: nothing about a password-manager copy is kept.
    return {{"text", ""}, {"concealed", true}};
  }
  if (const auto* files = std::get_if<Files>(&copy)) {
    std::string text;
    // The paths "/a" and "/b" give the text "/a\nb" joined by a line feed, that is "/a" and "/b"
    // on separate lines.
    for (const auto& path : files->paths) text += (text.empty() ? "" : "\n") + path;
    params = {{"text", text}, {"files", files->paths}};
  } else if (const auto* text = std::get_if<Text>(&copy)) {
    params = {{"text", text->text}};
  }
  add_copy_source(params, source);
  return params;
}

bool only_xwayland_copies_seen() {
  // All three conditions must hold: a Wayland session, no connector, and no data-control watch.
  return env("WAYLAND_DISPLAY").has_value() && !desktop::connector_alive() && !wayland_watch_active.load();
}

void report_copy(const app::App& app, std::optional<CopiedClip> copy, std::optional<CopySource> source) {
  if (desktop::connector_alive() || wayland_watch_active.load()) return;
  record_copy(app, std::move(copy), std::move(source));
}

namespace {

// Tag type: in_order and stop_watches both name it to strand_of, so they post to and drain the
// same strand.
struct ReportOrder {
  static constexpr std::string_view name = "capture";
};

// Reports reach the host in the order the copies were made, whatever their kind, and a slow host
// answer never keeps a watch from reading the next copy before it is replaced.
using Report = void (*)(const app::App&, std::optional<CopiedClip>, std::optional<CopySource>);

// The copy and source move into the task, so the caller never waits. An exception from the report
// is logged and stays inside this one task.
void in_order(const app::App& app, Report report, std::optional<CopiedClip> copy, std::optional<CopySource> source) {
  app::strand_of<ReportOrder>(app).post(app, [app, report, copy = std::move(copy), source = std::move(source)]() mutable {
    try {
      report(app, std::move(copy), std::move(source));
    } catch (const std::exception& error) {
      log_line(kTag, error.what());
    }
  });
}

}  // namespace

// stopped only ever goes from false to true. reading counts admitted turns; both fields are read
// and written under mutex, and idle is notified whenever a turn ends.
struct WatchGate {
  std::mutex mutex;
  std::condition_variable idle;
  bool stopped = false;
  int reading = 0;
};

namespace {

std::shared_ptr<WatchGate> watch_gate(const app::App& app) { return app.state_or_make<WatchGate>(); }

}  // namespace

WatchTurn::WatchTurn(const app::App& app) : gate_(watch_gate(app)) {
  std::lock_guard lock(gate_->mutex);
  // Admission is decided under the mutex. A turn is therefore either counted before stop_watches
  // sets stopped, and is waited for, or refused outright.
  admitted_ = !gate_->stopped;
  if (admitted_) ++gate_->reading;
}

WatchTurn::~WatchTurn() {
  // A refused turn was never counted, so it must not decrement.
  if (!admitted_) return;
  {
    std::lock_guard lock(gate_->mutex);
    --gate_->reading;
  }
  // The notify comes after the lock is released, so the waiter can take the mutex at once.
  gate_->idle.notify_all();
}

bool watches_stopped(const app::App& app) {
  auto gate = watch_gate(app);
  std::lock_guard lock(gate->mutex);
  return gate->stopped;
}

bool stop_watches(const app::App& app, std::chrono::steady_clock::time_point deadline) {
  auto gate = watch_gate(app);
  bool read = false;
  {
    std::unique_lock lock(gate->mutex);
    // stopped is set first so that no new turn is admitted while the wait runs. The wait returns
    // false at the deadline if turns are still reading.
    gate->stopped = true;
    read = gate->idle.wait_until(lock, deadline, [&] { return gate->reading == 0; });
  }
  // Whatever was queued still goes, as far as the deadline allows.
  const bool drained = app::strand_of<ReportOrder>(app).drain(deadline);
  // The drain is tried even when the wait ran out, with the same deadline.
  return read && drained;
}

void queue_report(const app::App& app, std::optional<CopiedClip> copy, std::optional<CopySource> source) {
  // report_copy checks the connector and the Wayland watch only when the task runs, not when it is
  // queued.
  in_order(app, report_copy, std::move(copy), std::move(source));
}

void queue_record(const app::App& app, std::optional<CopiedClip> copy, std::optional<CopySource> source) {
  // Both entries share one strand, so X11 and Wayland reports reach the host in posting order.
  in_order(app, record_copy, std::move(copy), std::move(source));
}

void record_copy(const app::App& app, std::optional<CopiedClip> copy, std::optional<CopySource> source) {
  // None (nothing to report) does nothing. A picture goes to the picture hand-off with only the
  // source keys.
  if (!copy) return;
  if (auto* picture = std::get_if<RgbaPicture>(&*copy)) {
    Json from = Json::object();
    add_copy_source(from, source);
    return pictures::capture_copied_picture(app, std::move(*picture), std::move(from));
  }
  auto answer = host::host_call(app, "copied", copied_params(*copy, source));
  // On a failed host call the error is logged and no thumbnail is started.
  if (!answer) return log_line(kTag, answer.error().text);
  // File thumbnails start only after the host answered, and that answer is passed along with the
  // paths.
  if (auto* files = std::get_if<Files>(&*copy)) thumbnails::start_file_thumbnail(app, *answer, files->paths);
}

}  // namespace qm::capture
