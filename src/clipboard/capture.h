// Watching the clipboard and reporting copies to the host.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.h"
#include "base/rgba.h"

namespace qm::capture {

inline constexpr std::string_view kPasswordHint = "x-kde-passwordManagerHint";

// Set while the Wayland data-control watch runs; the X11 watch then drops its copies.
extern std::atomic<bool> wayland_watch_active;

// A Wayland desktop whose copies reach us only through XWayland: neither the data-control watch nor
// the GNOME connector sees them, so copies made in Wayland apps are missed.
bool only_xwayland_copies_seen();

// A password-manager copy: its text is never read or sent.
struct Concealed {};
struct Files {
  std::vector<std::string> paths;
};
struct Text {
  std::string text;
};
using CopiedClip = std::variant<Concealed, Files, Text, RgbaPicture>;

struct CopySource {
  std::string source;  // the application's name (X11: WM_CLASS class)
  std::string origin;  // X11: instance, line feed, class
};

// What an offer's type list says, as each watch reads it.
struct OfferKinds {
  bool concealed = false;
  bool files = false;
  bool picture = false;
};
// X11: files from text/uri-list or gnome-copied-files, a picture from any image/ type.
OfferKinds x11_offer_kinds(const std::vector<std::string>& types);
// Wayland: files from text/uri-list only, a picture only as image/png.
OfferKinds wayland_offer_kinds(const std::vector<std::string>& types);

// Content reads of one copy; each runs at most once and only when the decision needs it.
struct ClipReaders {
  std::function<std::vector<std::string>()> files;  // empty on failure
  std::function<std::string()> text;                // empty on failure
  std::function<std::optional<RgbaPicture>()> picture;
};
// Concealed, then files, then text (unless a picture comes with a bare link), then a picture.
std::optional<CopiedClip> decide_copy(const OfferKinds& kinds, const ClipReaders& read);

// X11 rule: lines beginning with file://, the rest percent-decoded; other lines ignored.
std::vector<std::string> file_paths_from_uri_list(std::string_view list);
// Wayland rule: a local file URL (no host or localhost) to its decoded path.
std::optional<std::string> uri_list_line_to_path(std::string_view line);
// The one ranking of text types, most preferred first, for every road that reads a text off the
// clipboard (the X11 watch, its polling fallback, the Wayland watch, the clipboard reads): the text
// as the application held it, line ends included. UTF8_STRING comes first: GTK 3 answers
// text/plain;charset=utf-8 and text/plain on X11 with every line end made CR LF, and on Wayland its
// text/plain with every CR LF made LF, while its UTF8_STRING is the text itself. Qt and GTK 4 keep
// the text in every type they offer; on Wayland they offer no UTF8_STRING (Qt: text/plain,
// text/plain;charset=utf-8; GTK 4: text/plain;charset=utf-8, text/plain), so the charset type is
// next. Bare text/plain and TEXT come in an encoding they do not name, STRING in Latin-1 only.
inline constexpr std::string_view kTextTypes[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING",
                                                  "TEXT"};
// The text types of kTextTypes that the offer holds, in kTextTypes' order whatever the offer's.
std::vector<std::string> offered_text_types(const std::vector<std::string>& types);
// The first of them.
std::optional<std::string> choose_text_type(const std::vector<std::string>& types);
// A text read as `type` (on X11, TEXT is decoded by the type its owner answered with) as UTF-8.
// STRING is Latin-1; bare text/plain and TEXT in an unnamed encoding are UTF-8 when they are valid
// UTF-8, else Latin-1, so no byte is lost; COMPOUND_TEXT is read only in its Latin-1 form. None
// when the bytes cannot be read as the type says.
std::optional<std::string> decode_text(std::string_view type, std::string_view bytes);

// Invalid UTF-8 replaced by U+FFFD: the host link carries valid text only.
std::string to_valid_utf8(std::string_view bytes);

// A WM_CLASS value (NUL-separated) to a source; none without pieces.
std::optional<CopySource> source_window_text(std::string_view wm_class);

// The host parameters of a text, file or concealed copy (a picture goes its own way).
Json copied_params(const CopiedClip& copy, const std::optional<CopySource>& source);
void add_copy_source(Json& params, const std::optional<CopySource>& source);

// The X11 watch's entry: dropped while the desktop-shell connector or the Wayland watch reports.
void report_copy(const app::App& app, std::optional<CopiedClip> copy, std::optional<CopySource> source);
// Sends the copy to the host, a picture through the picture hand-off; blocks while the host answers.
void record_copy(const app::App& app, std::optional<CopiedClip> copy, std::optional<CopySource> source);
// report_copy / record_copy on the reports' strand: one at a time, in the order they were queued,
// so a slow host answer never keeps a watch from reading the next copy before it is replaced.
// Any thread; never waits.
void queue_report(const app::App& app, std::optional<CopiedClip> copy, std::optional<CopySource> source);
// The Wayland watch's entry: it reports while the X11 watch drops its copies.
void queue_record(const app::App& app, std::optional<CopiedClip> copy, std::optional<CopySource> source);

struct WatchGate;

// One copy being read by a watch, from the owner change it saw until its report is queued. Quitting
// waits for it; once the watches are stopped none is let in and the watch ends.
class WatchTurn {
 public:
  explicit WatchTurn(const app::App& app);
  ~WatchTurn();
  WatchTurn(const WatchTurn&) = delete;
  WatchTurn& operator=(const WatchTurn&) = delete;
  // False once the watches are stopped: the copy is not read and the watch ends.
  explicit operator bool() const { return admitted_; }

 private:
  std::shared_ptr<WatchGate> gate_;
  bool admitted_;
};

// Quitting: the watches take no new copy, those being read are reported, and the reports queued
// reach the host. Waits at most until `deadline`; true when all of it was done.
bool stop_watches(const app::App& app, std::chrono::steady_clock::time_point deadline);
bool watches_stopped(const app::App& app);

// Starts the X11 clipboard watch thread (in every session; it drops its copies while the Wayland
// watch is active).
void start_x11_watch(const app::App& app);

// One look of the polling fallback: the text, whether the same offer carried the password-manager
// hint, and whether the clipboard changed hands while it was read.
struct PolledLook {
  std::optional<std::string> text;
  bool concealed = false;
  bool changed = false;
};
// None when there is no new text, or when the clipboard changed hands during the look: the hint may
// then belong to another copy than the text, and the next look reads both again.
std::optional<CopiedClip> polled_copy(PolledLook look, std::string_view last);

}  // namespace qm::capture
