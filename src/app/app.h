// The webview application shell: windows that show our own pages, page commands, events to pages,
// custom URI schemes, managed state by type, hand-off to the UI thread and a pool of workers.
// It knows nothing of clips; the areas of src/ build on it.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <typeindex>
#include <vector>

#include "base/base.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace qm::app {

// One answer to one page command. Exactly one resolve or reject takes effect; any thread may answer.
// A reply dropped without an answer rejects, so the page's promise always settles.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(std::string text) = 0;
};
using ReplyPtr = std::shared_ptr<Reply>;

struct Invocation {
  std::string command;
  Json args;           // always an object (a missing or non-object argument becomes {})
  std::string window;  // label of the calling window
  ReplyPtr reply;
};

struct WindowConfig {
  std::string label;
  std::string page = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool centered = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool focusable = true;
  bool focused = true;
  // The label of a window whose web process this page shares (made before it): one engine for both,
  // each still its own page. Empty, or no such window: a web process of its own.
  std::string shares_engine_with;
};

struct Config {
  std::string identifier;
  std::string product;
  std::string version;
  std::string content_security_policy;
  std::vector<WindowConfig> windows;
};

// `hidden`: the window was hidden; `page_loading`: its page starts loading (again, on a reload, or
// after its web process ended: the window stays and its page loads again).
// `dialog_opened` / `dialog_closed`: a dialog the window's page asked for (a file chooser) came up,
// modal on the window, and was answered; the focus it takes is not the user turning away.
enum class WindowEventKind {
  close_requested, focused, unfocused, moved, resized, destroyed, hidden, page_loading, dialog_opened, dialog_closed
};

struct WindowEvent {
  WindowEventKind kind;
  std::string label;
  int x = 0, y = 0, width = 0, height = 0;
};

struct SchemeRequest {
  std::string uri;
  std::string path;  // after "scheme://localhost/", still percent-encoded
  std::string window;
};

struct SchemeResponse {
  int status = 200;
  std::string mime = "application/octet-stream";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class App;
using Respond = std::function<void(SchemeResponse)>;  // callable once, from any thread
using SchemeHandler = std::function<void(App, SchemeRequest, Respond)>;
// Returns true to keep the default action away (only close_requested has one: closing the window).
using WindowEventHandler = std::function<bool(App, const WindowEvent&)>;
// Returns false when the command is unknown; the shell then rejects the call itself.
using InvokeHandler = std::function<bool(App, Invocation)>;
using SetupHook = std::function<Result<void>(App)>;
using QuitHook = std::function<void(App)>;
// The user's language for the few words the app layer shows itself (a file chooser's title).
using Translate = std::function<std::string(std::string_view)>;

struct Impl;

// Cheap to copy; every short-lived thread takes its own copy.
class App {
 public:
  explicit App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // An application without windows or event loop (tests, tools): run_on_main answers false,
  // events go nowhere; managed state and the worker pool work.
  static App detached(Config config);

  template <class T>
  void manage(std::shared_ptr<T> state) const {
    put_state(typeid(T), std::move(state));
  }
  // Null until registered.
  template <class T>
  std::shared_ptr<T> state() const {
    auto found = get_state(typeid(T));
    return found.has_value() ? std::any_cast<std::shared_ptr<T>>(found) : nullptr;
  }
  // The managed T, made on first use by `make` (once, however many threads ask at the same time).
  // `make` runs under the states' lock: it must not ask the app for state.
  template <class T, class Make>
  std::shared_ptr<T> state_or_make(Make make) const {
    auto found = get_or_put_state(typeid(T), [&] { return std::any(std::shared_ptr<T>(make())); });
    return std::any_cast<std::shared_ptr<T>>(found);
  }
  template <class T>
  std::shared_ptr<T> state_or_make() const {
    return state_or_make<T>([] { return std::make_shared<T>(); });
  }

  // Hands a closure to the UI thread; it always runs later, even when called on the UI thread.
  // False when the loop is gone.
  bool run_on_main(std::move_only_function<void()> fn) const;
  bool is_main_thread() const;
  static constexpr std::chrono::milliseconds kMainWaitDeadline{5000};
  // Runs fn on the UI thread and waits for it (directly when already there). False when it was
  // dropped: the loop is gone or ends first, or fn had not started by the deadline (it then never
  // runs). Once started it is waited for to the end, since it may use what the caller lent it.
  bool run_on_main_wait(std::move_only_function<void()> fn,
                        std::chrono::milliseconds deadline = kMainWaitDeadline) const;

  // Work for the pool of blocking workers.
  void spawn(std::move_only_function<void()> fn) const;
  // The same, once `delay` has passed (a timer that holds no thread while it waits).
  void spawn_after(std::chrono::milliseconds delay, std::move_only_function<void()> fn) const;
  // A named thread for a loop that blocks for the life of the program (a watch, a server). As run()
  // ends, `stop` is requested (a std::stop_callback on it wakes a blocked wait) and the thread is
  // joined by kThreadStopDeadline, all threads together; one still running then is left to the
  // process's end, and the log names it. Per-event work goes to spawn or a strand instead.
  static constexpr std::chrono::milliseconds kThreadStopDeadline{2000};
  void run_thread(std::string_view name, std::move_only_function<void(std::stop_token stop)> body) const;
  // Asks every thread of run_thread to stop and joins those that end by `deadline`; a thread asked
  // for later is not started. False when one still ran at the deadline. run() calls it at its end.
  bool stop_threads(std::chrono::steady_clock::time_point deadline) const;

  // Events to pages; thread-safe. The payload reaches the page as JSON data, never as script text.
  void emit(std::string_view event, const Json& payload) const;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) const;
  // emit_to from the UI thread, sent at once: the page hears it before anything the caller does next,
  // so a window shown right after draws what the event changed in its first frame.
  void emit_to_now(std::string_view label, std::string_view event, const Json& payload) const;

  // Windows (UI thread only).
  Result<void> create_window(const WindowConfig& config) const;
  bool has_window(std::string_view label) const;
  GtkWindow* gtk_window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  void show_window(std::string_view label) const;
  void hide_window(std::string_view label) const;
  bool window_visible(std::string_view label) const;
  // True while a dialog the window's page opened is up.
  bool dialog_open(std::string_view label) const;
  void destroy_window(std::string_view label) const;
  void set_min_size(std::string_view label, int width, int height) const;

  const Config& config() const;
  // The application data folder: $XDG_DATA_HOME (absolute) or ~/.local/share, then the identifier.
  std::optional<std::string> data_dir() const;
  // Ends the event loop; run() then returns the code. With a quit hook, the hook runs first on a
  // thread of its own while the loop still serves; the loop ends when it returns. Later calls
  // while it runs are ignored.
  void exit(int code) const;

 private:
  void put_state(std::type_index type, std::any state) const;
  std::any get_state(std::type_index type) const;
  std::any get_or_put_state(std::type_index type, std::move_only_function<std::any()> make) const;
  std::shared_ptr<Impl> impl_;
};

class Builder {
 public:
  Builder& scheme(std::string name, SchemeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& invoke_handler(InvokeHandler handler);
  // Work to finish before the loop ends on exit() (see App::exit).
  Builder& on_quit(QuitHook hook);
  Builder& translate(Translate translate);
  // Creates the application and its windows, runs the set-up hook, then the event loop.
  // Answers the exit code, or the failure that stopped the start.
  Result<int> run(Config config);

 private:
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  SetupHook setup_;
  WindowEventHandler window_events_;
  InvokeHandler invoke_;
  QuitHook quit_;
  Translate translate_;
};

// The script that pages see as window.__QUILLMOOR__ (exposed for tests).
std::string_view bridge_script();

// MIME type of a page file by its extension.
std::string_view mime_for_path(std::string_view path);

}  // namespace qm::app
