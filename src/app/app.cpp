// The application shell on GTK 3 and WebKitGTK 4.1.
//
// One WebKitWebContext serves every window. Pages come from the GResource bundle under
// qmapp://localhost/ with the content security policy as a response header; a webview never leaves
// those pages. Each webview has its own user content manager, so a command message tells which window
// sent it. A window may share another's web process (WindowConfig::shares_engine_with); when a web
// process ends, its windows stay and their pages load again. Every touch of GTK or WebKit happens on
// the UI thread; other threads hand closures over.
#include "app.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "pool.h"

// From the bundle compiled out of ui/. Registered by hand: a static library would drop an object
// whose only entry is a constructor.
extern "C" void qm_ui_register_resource(void);

namespace qm::app {

namespace {

constexpr std::string_view kTag = "[app] ";
constexpr std::string_view kPageScheme = "qmapp";
constexpr std::string_view kPageOrigin = "qmapp://localhost/";
constexpr unsigned kBlockingWorkers = 8;

struct WindowSlot {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  int dialogs = 0;  // dialogs of its page still up
  bool transparent = false;
  std::string page;                // the address its page started at
  std::string shares_engine_with;  // see WindowConfig
  bool engine_gone = false;        // its web process ended; the page comes back on the next recovery
};

struct OwnedThread {
  std::string name;
  std::jthread thread;
  bool ended = false;  // under ThreadBook::mutex
};

// The threads of run_thread. Shared with each of them, so a thread can tell its end while the last
// App is going.
struct ThreadBook {
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::shared_ptr<OwnedThread>> threads;
  bool stopped = false;  // none starts once set
};

}  // namespace

struct Impl : std::enable_shared_from_this<Impl> {
  Config config;
  bool detached = false;
  std::thread::id main_thread;
  std::atomic<bool> loop_gone{false};  // set under waits_mutex once the loop has ended
  int exit_code = 0;
  std::atomic<bool> quitting{false};
  QuitHook quit;

  // Closures waited for by run_on_main_wait: their stage changes under this lock.
  std::mutex waits_mutex;
  std::condition_variable waits_changed;

  std::mutex states_mutex;
  std::unordered_map<std::type_index, std::any> states;

  Pool pool{kBlockingWorkers};

  std::shared_ptr<ThreadBook> threads = std::make_shared<ThreadBook>();

  ~Impl();

  // UI thread only.
  WebKitWebContext* context = nullptr;
  std::map<std::string, WindowSlot, std::less<>> windows;
  std::map<std::string, SchemeHandler, std::less<>> schemes;
  guint recovery = 0;  // the pending recovery of pages whose web process ended
  std::chrono::steady_clock::time_point last_recovery{};
  WindowEventHandler window_events;
  InvokeHandler invoke;
  Translate translate;

  App handle() { return App(shared_from_this()); }
};

namespace {

// --- hand-off to the UI thread ---------------------------------------------------------------

struct Posted {
  std::move_only_function<void()> fn;
};

gboolean on_idle_run(gpointer data) noexcept {
  auto* posted = static_cast<Posted*>(data);
  try {
    posted->fn();
  } catch (...) {
    log_line(kTag, "a closure on the UI thread threw");
  }
  return G_SOURCE_REMOVE;
}

void on_idle_free(gpointer data) noexcept { delete static_cast<Posted*>(data); }

// --- replies to page commands ------------------------------------------------------------------

class ScriptReply final : public Reply {
 public:
  ScriptReply(App app, WebKitScriptMessageReply* reply, JSCContext* context)
      : app_(std::move(app)), reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~ScriptReply() override {
    if (!answered_.exchange(true)) send(std::nullopt, "The command ended without an answer");
    release();
  }

  void resolve(Json value) override {
    if (answered_.exchange(true)) return;
    send(dump_json(value), {});
  }

  void reject(std::string text) override {
    if (answered_.exchange(true)) return;
    send(std::nullopt, std::move(text));
  }

 private:
  void send(std::optional<std::string> json, std::string error) {
    auto* reply = webkit_script_message_reply_ref(reply_);
    auto* context = JSC_CONTEXT(g_object_ref(context_));
    bool posted = app_.run_on_main([reply, context, json = std::move(json), error = std::move(error)] {
      if (json) {
        JSCValue* value = jsc_value_new_from_json(context, json->c_str());
        if (value == nullptr) value = jsc_value_new_null(context);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, error.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
    if (!posted) {
      // The loop is gone: nobody waits any more. Leak the two refs rather than touch them here.
    }
  }

  void release() {
    auto* reply = reply_;
    auto* context = context_;
    if (!app_.run_on_main([reply, context] {
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
        })) {
      // Same as above: off the UI thread with no loop, leaving them is the safe choice.
    }
  }

  App app_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

std::string label_of_view(Impl& impl, WebKitWebView* view) {
  for (const auto& [label, slot] : impl.windows) {
    if (slot.view == view) return label;
  }
  return {};
}

struct ViewLink {
  std::weak_ptr<Impl> impl;
  WebKitWebView* view;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) noexcept {
  auto* link = static_cast<ViewLink*>(data);
  auto impl = link->impl.lock();
  if (!impl) {
    webkit_script_message_reply_return_error_message(reply, "The shell is shutting down");
    return TRUE;
  }
  App app = impl->handle();
  auto answer = std::make_shared<ScriptReply>(app, reply, jsc_value_get_context(value));
  Owned<char, g_free> text(jsc_value_to_json(value, 0));
  Json message = text ? parse_json(text.get()) : Json();
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    answer->reject("A command needs a name");
    return TRUE;
  }
  Invocation call;
  call.command = message["cmd"].get<std::string>();
  call.args = message.contains("args") && message["args"].is_object() ? message["args"] : Json::object();
  call.window = label_of_view(*impl, link->view);
  call.reply = answer;
  bool handled = false;
  try {
    handled = impl->invoke && impl->invoke(app, call);
  } catch (const std::exception& e) {
    answer->reject(e.what());
    return TRUE;
  }
  if (!handled) answer->reject("command " + call.command + " not found");
  return TRUE;
}

void on_view_link_free(gpointer data, GClosure*) noexcept { delete static_cast<ViewLink*>(data); }

// --- our pages ---------------------------------------------------------------------------------

std::string strip_query(std::string_view path) {
  auto cut = path.find_first_of("?#");
  return std::string(path.substr(0, cut));
}

void finish(WebKitURISchemeRequest* request, const SchemeResponse& response,
            const std::string& csp) noexcept {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

SchemeResponse page_file(std::string_view path) {
  std::string name = strip_query(path);
  if (name.empty() || name.back() == '/') name += "index.html";
  std::string resource = "/ui/" + name;
  Owned<GBytes, g_bytes_unref> bytes(
      g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!bytes || name.find("..") != std::string::npos) return {404, "text/plain", "", {}};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return {200, std::string(mime_for_path(name)), std::string(data, size), {}};
}

struct SchemeLink {
  std::weak_ptr<Impl> impl;
  std::string scheme;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto* link = static_cast<SchemeLink*>(data);
  auto impl = link->impl.lock();
  if (!impl) return;
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = link->scheme + "://localhost/";
  std::string path = uri.starts_with(prefix) ? uri.substr(prefix.size()) : std::string();
  std::string csp = impl->config.content_security_policy;
  if (link->scheme == kPageScheme) {
    finish(request, page_file(path), csp);
    return;
  }
  auto found = impl->schemes.find(link->scheme);
  if (found == impl->schemes.end()) {
    finish(request, {404, "text/plain", "", {}}, {});
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  SchemeRequest asked{uri, path, view ? label_of_view(*impl, view) : std::string()};
  App app = impl->handle();
  auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  auto once = std::make_shared<std::atomic<bool>>(false);
  Respond respond = [app, held, once](SchemeResponse response) {
    if (once->exchange(true)) return;
    app.run_on_main([held, response = std::move(response)] {
      finish(held, response, {});
      g_object_unref(held);
    });
  };
  try {
    found->second(app, std::move(asked), respond);
  } catch (...) {
    // Not the reason: it can quote what was asked.
    log_line(kTag, "the handler of a URI scheme failed");
    respond({500, "text/plain", "", {}});
  }
}

void on_scheme_link_free(gpointer data) noexcept { delete static_cast<SchemeLink*>(data); }

// --- navigation policy ---------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) noexcept {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Our own pages only: the bridge must never be offered to a page we did not ship.
  if (uri != nullptr && std::string_view(uri).starts_with(kPageOrigin)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) noexcept {
  log_line(kTag, std::string("page failed to load: ") + (uri ? uri : "") + ": " + (error ? error->message : ""));
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept { return nullptr; }

// --- window events -----------------------------------------------------------------------------

struct WindowLink {
  std::weak_ptr<Impl> impl;
  std::string label;
};

bool send_window_event(WindowLink* link, WindowEvent event) {
  auto impl = link->impl.lock();
  if (!impl || !impl->window_events) return false;
  event.label = link->label;
  try {
    return impl->window_events(impl->handle(), event);
  } catch (...) {
    log_line(kTag, "the handler of a window event failed");
    return false;
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  return send_window_event(static_cast<WindowLink*>(data), {WindowEventKind::close_requested, {}}) ? TRUE : FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  send_window_event(static_cast<WindowLink*>(data), {WindowEventKind::focused, {}});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  send_window_event(static_cast<WindowLink*>(data), {WindowEventKind::unfocused, {}});
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) noexcept {
  send_window_event(static_cast<WindowLink*>(data), {WindowEventKind::resized, {}, e->x, e->y, e->width, e->height});
  return FALSE;
}

void on_hide(GtkWidget*, gpointer data) noexcept {
  send_window_event(static_cast<WindowLink*>(data), {WindowEventKind::hidden, {}});
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  if (event == WEBKIT_LOAD_STARTED) send_window_event(static_cast<WindowLink*>(data), {WindowEventKind::page_loading, {}});
}

void on_destroy(GtkWidget*, gpointer data) noexcept {
  auto* link = static_cast<WindowLink*>(data);
  if (auto impl = link->impl.lock()) impl->windows.erase(link->label);
  send_window_event(link, {WindowEventKind::destroyed, {}});
}

void on_window_link_free(gpointer data, GClosure*) noexcept { delete static_cast<WindowLink*>(data); }

// --- file choosers -----------------------------------------------------------------------------
// A page's file field opens the system's chooser, modal on the page's own window, and the window
// hears `dialog_opened` before it shows and `dialog_closed` once it is answered. A window that hides
// when it loses the focus must not take its own dialog for the user turning away: the drawer would
// hide and leave the page's question (a restore's "Replace…?") waiting unseen.

struct ChooserRun {
  WindowLink link;
  WebKitFileChooserRequest* request;  // our reference, dropped with the answer
};

WindowSlot* slot_of(const WindowLink& link) {
  auto impl = link.impl.lock();
  if (!impl) return nullptr;
  auto found = impl->windows.find(link.label);
  return found == impl->windows.end() ? nullptr : &found->second;
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  std::unique_ptr<ChooserRun> run(static_cast<ChooserRun*>(data));
  GSList* files = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (files != nullptr) {
    std::vector<const gchar*> names;
    for (GSList* f = files; f != nullptr; f = f->next) names.push_back(static_cast<const gchar*>(f->data));
    names.push_back(nullptr);
    webkit_file_chooser_request_select_files(run->request, names.data());
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(run->request);
  }
  g_object_unref(run->request);
  // Dropped once GTK is done with the event that answered it; going now leaves that event to a
  // widget already taken down.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer d) noexcept -> gboolean {
    g_object_unref(d);
    return G_SOURCE_REMOVE;
  }, dialog, nullptr);
  if (WindowSlot* slot = slot_of(run->link)) {
    slot->dialogs = std::max(0, slot->dialogs - 1);
    send_window_event(&run->link, {WindowEventKind::dialog_closed, {}});
  }
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) noexcept {
  auto* link = static_cast<WindowLink*>(data);
  auto impl = link->impl.lock();
  WindowSlot* slot = slot_of(*link);
  if (!impl || slot == nullptr) return FALSE;
  const bool many = webkit_file_chooser_request_get_select_multiple(request);
  std::string title = many ? "Choose files" : "Choose a file";
  if (impl->translate) title = impl->translate(title);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), slot->window, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), many);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  if (const gchar* const* chosen = webkit_file_chooser_request_get_selected_files(request); chosen && chosen[0]) {
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), chosen[0]);
  }
  ++slot->dialogs;
  send_window_event(link, {WindowEventKind::dialog_opened, {}});
  auto* run = new ChooserRun{*link, WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request))};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

// --- the caret's blinking -----------------------------------------------------------------------
// WebKit blinks a focused field's caret for as long as the field has the focus, and every blink
// repaints the page and wakes its frame clock. GTK's own fields stop blinking after the desktop's
// blink timeout; ours do the same, and a key, a click or a window showing starts it again.
// Blinking is never switched off through gtk-cursor-blink: WebKit drawing without GL takes that as a
// blink interval of zero and, once a field is focused after the page loaded, toggles the caret at
// every frame (about 130 wake-ups a second). A still caret is a blink interval of a day instead.
// The state is the app's; main thread only.

constexpr gint kStillBlinkMs = 24 * 60 * 60 * 1000;

// WebKit keeps a running caret in its phase when the interval changes, hidden half the time: a
// field made read-only for one frame restarts its caret, shown. Events are left alone (no blur).
constexpr const char* kCaretShownScript = R"((() => {
  const field = document.activeElement;
  if (!field || !("readOnly" in field) || field.readOnly) return;
  field.readOnly = true;
  const back = () => { field.readOnly = false; };
  requestAnimationFrame(() => setTimeout(back));
  setTimeout(back, 500);
})())";

struct CaretBlink {
  bool desktop_blinks = false;
  int desktop_time_ms = 1200;
  int timeout_s = 0;
  bool blinking = true;
  guint timer = 0;
  std::function<void()> show_caret;  // restarts the caret of every shown window, once it stands still
};

// What a signal or the timer holds: the state lives while they may still fire, never the app.
using CaretLink = std::shared_ptr<CaretBlink>;

void free_caret_link(gpointer data, GClosure* = nullptr) noexcept { delete static_cast<CaretLink*>(data); }

void set_caret_blinking(CaretBlink& blink, bool on) {
  if (blink.blinking == on) return;
  blink.blinking = on;
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time",
               on ? blink.desktop_time_ms : kStillBlinkMs, nullptr);
  if (!on && blink.show_caret) blink.show_caret();
}

void start_caret_blink(CaretBlink& blink) {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean blinks = FALSE;
  gint timeout = 0;
  gint time_ms = 0;
  g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-timeout", &timeout,
               "gtk-cursor-blink-time", &time_ms, nullptr);
  blink.desktop_blinks = blinks != FALSE;
  if (time_ms > 0 && time_ms < kStillBlinkMs) blink.desktop_time_ms = time_ms;
  // GTK's "forever" is INT_MAX: then there is nothing to stop.
  blink.timeout_s = timeout > 0 && timeout < 24 * 60 * 60 ? timeout : 0;
  // A desktop without blinking gets a still caret from the start.
  blink.blinking = true;
  if (!blink.desktop_blinks) set_caret_blinking(blink, false);
}

gboolean on_caret_timeout(gpointer data) noexcept {
  CaretBlink& blink = **static_cast<CaretLink*>(data);
  blink.timer = 0;
  set_caret_blinking(blink, false);
  return G_SOURCE_REMOVE;
}

gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  const CaretLink& link = *static_cast<CaretLink*>(data);
  CaretBlink& blink = *link;
  if (!blink.desktop_blinks || blink.timeout_s == 0) return FALSE;
  set_caret_blinking(blink, true);
  if (blink.timer != 0) g_source_remove(blink.timer);
  blink.timer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(blink.timeout_s), on_caret_timeout,
                                           new CaretLink(link), [](gpointer d) { free_caret_link(d); });
  return FALSE;
}

void emit_on_main(Impl& impl, std::optional<std::string> only, const std::string& event, const std::string& payload) {
  for (const auto& [label, slot] : impl.windows) {
    if (only && *only != label) continue;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "name", "s", event.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
    webkit_web_view_call_async_javascript_function(
        slot.view, "if (window.__QUILLMOOR__) window.__QUILLMOOR__.__dispatch(name, payload);", -1,
        g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}


// --- views and their web process -----------------------------------------------------------------

// The view shown in the slot's window: a web process of its own, or the one of the window it shares
// an engine with.
WebKitWebView* engine_view(Impl& impl, const WindowSlot& slot) {
  if (slot.shares_engine_with.empty()) return nullptr;
  auto found = impl.windows.find(slot.shares_engine_with);
  return found == impl.windows.end() ? nullptr : found->second.view;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) noexcept;

// A new view in the window of `label` (which has none), loading `address`.
void put_page(const std::shared_ptr<Impl>& owner, const std::string& label, const std::string& address) {
  Impl& impl = *owner;
  WindowSlot& slot = impl.windows.at(label);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script(bridge_script());
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "qm", nullptr);

  // Our pages are small and mostly still: drawing them without GL compositing halves the web
  // process's memory (software GL alone holds over 150 MB) and shows a hidden window faster. Set
  // before the view exists: pages that share a web process and change this later crash it.
  const bool debug = env("QUILLMOOR_DEBUG_PAGES").has_value();
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      // Page console lines on stdout, and the inspector: for developers only.
      "enable-write-console-messages-to-stdout", debug, "enable-developer-extras", debug, nullptr);
  // A view related to another shares its web process: one engine for several windows. The context
  // comes with it and must not be given too.
  WebKitWebView* related = engine_view(impl, slot);
  auto* view = WEBKIT_WEB_VIEW(related != nullptr
                                   ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                                  "user-content-manager", content, nullptr)
                                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "settings",
                                                  settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect_data(content, "script-message-with-reply-received::qm", G_CALLBACK(on_script_message),
                        new ViewLink{owner, view}, on_view_link_free, GConnectFlags{});
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  if (slot.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  auto view_link = [&] { return new WindowLink{owner, label}; };
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), view_link(), on_window_link_free,
                        GConnectFlags{});
  g_signal_connect_data(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), view_link(), on_window_link_free,
                        GConnectFlags{});
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), view_link(),
                        on_window_link_free, GConnectFlags{});
  g_signal_connect_data(view, "button-press-event", G_CALLBACK(on_user_input),
                        new CaretLink(impl.handle().state_or_make<CaretBlink>()), free_caret_link, GConnectFlags{});
  slot.view = view;
  gtk_container_add(GTK_CONTAINER(slot.window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, address.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  // A view made anew in the window the user is in takes the keys the old one had.
  if (gtk_window_is_active(slot.window)) gtk_widget_grab_focus(GTK_WIDGET(view));
}

// A web process that ended (crashed, or ended by the system) takes every page it drew with it; the
// windows stay. Each page loads again: first those with a web process of their own, then those that
// share one, each in a view made anew beside the page they share with, since a reloaded view would
// start a web process of its own. A page that keeps ending its process is loaded again at most
// every kRecoveryGap, not in a tight loop.
constexpr std::chrono::milliseconds kRecoveryGap{2000};

gboolean on_recover(gpointer data) noexcept {
  auto impl = static_cast<std::weak_ptr<Impl>*>(data)->lock();
  if (!impl) return G_SOURCE_REMOVE;
  impl->recovery = 0;
  impl->last_recovery = std::chrono::steady_clock::now();
  std::string labels;
  // The page shown, as its address has it now (a page keeps state there); the first one when it had none.
  auto address_of = [](const WindowSlot& slot) {
    const char* shown = webkit_web_view_get_uri(slot.view);
    return shown != nullptr && std::string_view(shown).starts_with(kPageOrigin) ? std::string(shown) : slot.page;
  };
  for (auto& [label, slot] : impl->windows) {
    if (!slot.engine_gone || engine_view(*impl, slot) != nullptr) continue;
    slot.engine_gone = false;
    labels += (labels.empty() ? "" : ", ") + label;
    webkit_web_view_load_uri(slot.view, address_of(slot).c_str());
  }
  for (auto& [label, slot] : impl->windows) {
    if (!slot.engine_gone) continue;
    slot.engine_gone = false;
    labels += (labels.empty() ? "" : ", ") + label;
    std::string address = address_of(slot);
    gtk_widget_destroy(GTK_WIDGET(std::exchange(slot.view, nullptr)));
    put_page(impl, label, address);
  }
  if (!labels.empty()) log_line(kTag, "the pages' web process ended; loading them again: " + labels);
  return G_SOURCE_REMOVE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) noexcept {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* link = static_cast<WindowLink*>(data);
  auto impl = link->impl.lock();
  WindowSlot* slot = slot_of(*link);
  if (!impl || slot == nullptr) return;
  slot->engine_gone = true;
  // Every page of the process hears of its end in the same turn: one recovery takes them all.
  if (impl->recovery != 0) return;
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(impl->last_recovery + kRecoveryGap -
                                                                    std::chrono::steady_clock::now());
  impl->recovery = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, wait.count())), on_recover,
      new std::weak_ptr<Impl>(impl), [](gpointer d) { delete static_cast<std::weak_ptr<Impl>*>(d); });
}

}  // namespace

// --- App -----------------------------------------------------------------------------------------

App App::detached(Config config) {
  auto impl = std::make_shared<Impl>();
  impl->config = std::move(config);
  impl->detached = true;
  impl->loop_gone = true;
  return App(impl);
}

void App::put_state(std::type_index type, std::any state) const {
  std::lock_guard lock(impl_->states_mutex);
  impl_->states[type] = std::move(state);
}

std::any App::get_state(std::type_index type) const {
  std::lock_guard lock(impl_->states_mutex);
  auto found = impl_->states.find(type);
  return found == impl_->states.end() ? std::any() : found->second;
}

std::any App::get_or_put_state(std::type_index type, std::move_only_function<std::any()> make) const {
  std::lock_guard lock(impl_->states_mutex);
  auto found = impl_->states.find(type);
  if (found == impl_->states.end()) found = impl_->states.emplace(type, make()).first;
  return found->second;
}

bool App::run_on_main(std::move_only_function<void()> fn) const {
  if (impl_->loop_gone) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, on_idle_run, new Posted{std::move(fn)}, on_idle_free);
  return true;
}

bool App::is_main_thread() const { return !impl_->detached && std::this_thread::get_id() == impl_->main_thread; }

bool App::run_on_main_wait(std::move_only_function<void()> fn, std::chrono::milliseconds deadline) const {
  if (is_main_thread()) {
    fn();
    return true;
  }
  enum class Stage { waiting, running, done, dropped };
  auto stage = std::make_shared<Stage>(Stage::waiting);
  Impl& impl = *impl_;
  bool posted = run_on_main([impl = impl_, stage, fn = std::move(fn)]() mutable {
    {
      std::lock_guard lock(impl->waits_mutex);
      if (*stage != Stage::waiting) return;  // the caller stopped waiting: what fn uses may be gone
      *stage = Stage::running;
    }
    struct Finished {
      Impl& impl;
      Stage& stage;
      ~Finished() {
        {
          std::lock_guard lock(impl.waits_mutex);
          stage = Stage::done;
        }
        impl.waits_changed.notify_all();
      }
    } finished{*impl, *stage};
    fn();
  });
  if (!posted) return false;
  std::unique_lock lock(impl.waits_mutex);
  impl.waits_changed.wait_for(lock, deadline, [&] { return *stage == Stage::done || impl.loop_gone; });
  if (*stage == Stage::waiting) {
    *stage = Stage::dropped;
    return false;
  }
  impl.waits_changed.wait(lock, [&] { return *stage == Stage::done; });
  return true;
}

void App::spawn(std::move_only_function<void()> fn) const { impl_->pool.submit(std::move(fn)); }

void App::spawn_after(std::chrono::milliseconds delay, std::move_only_function<void()> fn) const {
  impl_->pool.submit_after(delay, std::move(fn));
}

void App::run_thread(std::string_view name, std::move_only_function<void(std::stop_token)> body) const {
  auto owned = std::make_shared<OwnedThread>();
  // Linux keeps 15 characters of a thread's name; it shows in top and /proc/<pid>/task.
  owned->name = std::string(name.substr(0, 15));
  ThreadBook& book = *impl_->threads;
  std::lock_guard lock(book.mutex);
  if (book.stopped) {
    log_line(kTag, "the " + owned->name + " thread was asked for after the threads were stopped");
    return;
  }
  owned->thread = std::jthread([owned, book = impl_->threads, body = std::move(body)](std::stop_token stop) mutable {
    pthread_setname_np(pthread_self(), owned->name.c_str());
    try {
      body(stop);
    } catch (const std::exception& error) {
      log_line(kTag, "the " + owned->name + " thread stopped on an error: " + error.what());
    } catch (...) {
      log_line(kTag, "the " + owned->name + " thread stopped on an error");
    }
    body = nullptr;  // what it captured goes before its end is told
    std::lock_guard lock(book->mutex);
    owned->ended = true;
    book->ended.notify_all();
  });
  book.threads.push_back(std::move(owned));
}

namespace {

bool stop_owned_threads(ThreadBook& book, std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<OwnedThread>> threads;
  {
    std::lock_guard lock(book.mutex);
    book.stopped = true;
    threads.swap(book.threads);
  }
  for (auto& owned : threads) owned->thread.request_stop();
  bool all = true;
  for (auto& owned : threads) {
    if (owned->thread.get_id() == std::this_thread::get_id()) {
      owned->thread.detach();  // the thread itself let go of the last App: it ends by itself
      continue;
    }
    std::unique_lock lock(book.mutex);
    const bool ended = book.ended.wait_until(lock, deadline, [&] { return owned->ended; });
    lock.unlock();
    if (ended) {
      owned->thread.join();
    } else {
      all = false;
      log_line(kTag, "the " + owned->name + " thread did not stop in time; the process's end ends it");
      owned->thread.detach();
    }
  }
  return all;
}

}  // namespace

// Threads still running when the last App goes are stopped the same way.
Impl::~Impl() { stop_owned_threads(*threads, std::chrono::steady_clock::now() + App::kThreadStopDeadline); }

bool App::stop_threads(std::chrono::steady_clock::time_point deadline) const {
  return stop_owned_threads(*impl_->threads, deadline);
}

void App::emit(std::string_view event, const Json& payload) const {
  run_on_main([impl = impl_, event = std::string(event), text = dump_json(payload)] {
    emit_on_main(*impl, std::nullopt, event, text);
  });
}

void App::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
  run_on_main([impl = impl_, label = std::string(label), event = std::string(event), text = dump_json(payload)] {
    emit_on_main(*impl, label, event, text);
  });
}

void App::emit_to_now(std::string_view label, std::string_view event, const Json& payload) const {
  emit_on_main(*impl_, std::string(label), std::string(event), dump_json(payload));
}

Result<void> App::create_window(const WindowConfig& c) const {
  Impl& impl = *impl_;
  if (impl.detached || impl.context == nullptr) return fail("There is no display to make windows on");
  if (impl.windows.contains(c.label)) return fail("A window named " + c.label + " exists already");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), c.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), c.width, c.height);
  if (c.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), c.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), c.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), c.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), c.skip_taskbar);
  gtk_window_set_resizable(GTK_WINDOW(window), c.resizable);
  gtk_window_set_accept_focus(GTK_WINDOW(window), c.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), c.focused);
  if (c.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  auto connect = [&](const char* signal, GCallback cb) {
    g_signal_connect_data(window, signal, cb, new WindowLink{impl_, c.label}, on_window_link_free, GConnectFlags{});
  };
  connect("delete-event", G_CALLBACK(on_delete));
  connect("focus-in-event", G_CALLBACK(on_focus_in));
  connect("focus-out-event", G_CALLBACK(on_focus_out));
  connect("configure-event", G_CALLBACK(on_configure));
  connect("destroy", G_CALLBACK(on_destroy));
  connect("hide", G_CALLBACK(on_hide));
  auto caret = state_or_make<CaretBlink>();
  for (const char* signal : {"key-press-event", "map-event"}) {
    g_signal_connect_data(window, signal, G_CALLBACK(on_user_input), new CaretLink(caret), free_caret_link,
                          GConnectFlags{});
  }

  WindowSlot& slot = impl.windows[c.label];
  slot.window = GTK_WINDOW(window);
  slot.transparent = c.transparent;
  slot.page = std::string(kPageOrigin) + c.page;
  slot.shares_engine_with = c.shares_engine_with;
  if (c.min_width > 0 || c.min_height > 0) set_min_size(c.label, c.min_width, c.min_height);
  put_page(impl_, c.label, slot.page);
  if (c.visible) gtk_widget_show(window);
  return {};
}

bool App::has_window(std::string_view label) const { return impl_->windows.contains(label); }

GtkWindow* App::gtk_window(std::string_view label) const {
  auto found = impl_->windows.find(label);
  return found == impl_->windows.end() ? nullptr : found->second.window;
}

WebKitWebView* App::web_view(std::string_view label) const {
  auto found = impl_->windows.find(label);
  return found == impl_->windows.end() ? nullptr : found->second.view;
}

void App::show_window(std::string_view label) const {
  if (GtkWindow* w = gtk_window(label)) {
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_present(w);
  }
}

void App::hide_window(std::string_view label) const {
  if (GtkWindow* w = gtk_window(label)) gtk_widget_hide(GTK_WIDGET(w));
}

bool App::window_visible(std::string_view label) const {
  GtkWindow* w = gtk_window(label);
  return w != nullptr && gtk_widget_get_visible(GTK_WIDGET(w));
}

bool App::dialog_open(std::string_view label) const {
  auto found = impl_->windows.find(label);
  return found != impl_->windows.end() && found->second.dialogs > 0;
}

void App::destroy_window(std::string_view label) const {
  if (GtkWindow* w = gtk_window(label)) gtk_widget_destroy(GTK_WIDGET(w));
}

void App::set_min_size(std::string_view label, int width, int height) const {
  if (GtkWindow* w = gtk_window(label)) {
    GdkGeometry hints{};
    hints.min_width = width;
    hints.min_height = height;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
}

const Config& App::config() const { return impl_->config; }

std::optional<std::string> App::data_dir() const {
  auto base = user_data_home();
  if (!base) return std::nullopt;
  return *base + "/" + impl_->config.identifier;
}

void App::exit(int code) const {
  if (impl_->quitting.exchange(true)) return;
  impl_->exit_code = code;
  if (!impl_->quit) {
    run_on_main([] { gtk_main_quit(); });
    return;
  }
  // Off the UI thread, so the hook may still hand work to it and wait.
  std::thread([app = *this] {
    try {
      app.impl_->quit(app);
    } catch (...) {
      log_line(kTag, "the quit hook threw");
    }
    app.run_on_main([] { gtk_main_quit(); });
  }).detach();
}

// --- Builder -------------------------------------------------------------------------------------

Builder& Builder::scheme(std::string name, SchemeHandler handler) {
  schemes_.emplace_back(std::move(name), std::move(handler));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_events_ = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

Builder& Builder::on_quit(QuitHook hook) {
  quit_ = std::move(hook);
  return *this;
}

namespace {

// GTK would set the user's locale itself and, when the session names one the system does not have
// (a fresh system without the locales package), warn on every start and fall back to plain C, where
// GLib takes text outside ASCII for no text at all. C.UTF-8 keeps UTF-8 in that case, also for the
// web processes and the tools we start, which would warn or fail the same way.
void set_user_locale() {
  if (std::setlocale(LC_ALL, "") == nullptr) {
    g_setenv("LC_ALL", "C.UTF-8", TRUE);
    if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_ALL, "C");
  }
  gtk_disable_setlocale();
}

}  // namespace

Builder& Builder::translate(Translate translate) {
  translate_ = std::move(translate);
  return *this;
}

Result<int> Builder::run(Config config) {
  // WebKit's system memory monitor wakes every few seconds, shown or hidden, to read /proc/meminfo
  // byte by byte; our few small pages do not need it. Set before GTK starts threads that read the
  // environment.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  set_user_locale();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  qm_ui_register_resource();
  auto impl = std::make_shared<Impl>();
  impl->config = std::move(config);
  impl->main_thread = std::this_thread::get_id();
  impl->window_events = std::move(window_events_);
  impl->invoke = std::move(invoke_);
  impl->quit = std::move(quit_);
  impl->translate = std::move(translate_);
  impl->context = webkit_web_context_new();
  auto caret = impl->handle().state_or_make<CaretBlink>();
  start_caret_blink(*caret);
  caret->show_caret = [weak = std::weak_ptr<Impl>(impl)] {
    auto impl = weak.lock();
    if (!impl) return;
    for (const auto& [label, slot] : impl->windows) {
      if (!gtk_widget_get_visible(GTK_WIDGET(slot.window))) continue;
      webkit_web_view_evaluate_javascript(slot.view, kCaretShownScript, -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    }
  };
  // A few small local pages: no page cache, one web process's worth of memory.
  webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);

  auto register_scheme = [&](const std::string& name) {
    webkit_web_context_register_uri_scheme(impl->context, name.c_str(), on_scheme_request,
                                           new SchemeLink{impl, name}, on_scheme_link_free);
    // Secure and CORS-enabled, or module scripts and pictures from it do not load.
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  };
  register_scheme(std::string(kPageScheme));
  for (auto& [name, handler] : schemes_) {
    impl->schemes.emplace(name, std::move(handler));
    register_scheme(name);
  }

  App app = impl->handle();
  for (const auto& window : impl->config.windows) {
    if (auto made = app.create_window(window); !made) return std::unexpected(made.error());
  }
  if (setup_) {
    if (auto ready = setup_(app); !ready) return std::unexpected(ready.error());
  }
  gtk_main();
  {
    std::lock_guard lock(impl->waits_mutex);
    impl->loop_gone = true;
  }
  // Closures still queued never run: their waiters learn it now.
  impl->waits_changed.notify_all();
  app.stop_threads(std::chrono::steady_clock::now() + App::kThreadStopDeadline);
  return impl->exit_code;
}

}  // namespace qm::app
