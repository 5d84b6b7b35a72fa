// The command table and the dispatcher. Sync commands answer on the UI thread before the dispatcher
// returns; async ones run on the worker pool. The dispatcher holds no lock of its own.
#include "link/commands.h"

#include <algorithm>

#include "clipboard/capture.h"
#include "clipboard/clipboard.h"
#include "desktop/app_icons.h"
#include "desktop/appearance.h"
#include "desktop/autostart.h"
#include "desktop/desktop.h"
#include "desktop/gnome_extension.h"
#include "windows/drawer.h"
#include "windows/notes.h"
#include "windows/palette.h"
#include "link/turns.h"
#include "link/host.h"
#include "keys/expansion.h"
#include "keys/hotkeys.h"
#include "keys/slots.h"
#include "link/l10n.h"
#include "shell/vault_copy.h"
#include "shell/vault_hello.h"
#include "clipboard/typing.h"
#include "tools/drag.h"
#include "tools/files.h"
#include "tools/spelling.h"
#include "tools/ocr.h"
#include "tools/barcodes.h"
#include "tools/redact.h"

namespace qm::commands {

namespace {

constexpr std::string_view kVersion = "1.0.2";

std::string_view type_words(ArgType type) {
  switch (type) {
    case ArgType::text: return "a text";
    case ArgType::flag: return "true or false";
    case ArgType::whole: return "a whole number";
    case ArgType::number: return "a number";
    case ArgType::texts: return "a list of texts";
    case ArgType::object: return "an object";
    case ArgType::any: return "a JSON value";
  }
  return "a value";
}

bool has_type(const Json& value, ArgType type) {
  switch (type) {
    case ArgType::text: return value.is_string();
    case ArgType::flag: return value.is_boolean();
    case ArgType::whole:
      return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
    case ArgType::number: return value.is_number();
    case ArgType::texts:
      return value.is_array() && std::ranges::all_of(value, [](const Json& v) { return v.is_string(); });
    case ArgType::object: return value.is_object();
    case ArgType::any: return true;
  }
  return false;
}

std::string env_text(const char* name) {
  auto value = env(name);
  return value && is_valid_utf8(*value) ? *value : std::string();
}

// Unicode White_Space, the space and the control ranges C0, DEL and C1.
bool is_refused_code_point(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return true;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_phone_number(std::string_view digits) {
  if (digits.size() < 7 || digits.size() > 16) return false;
  for (size_t i = 0; i < digits.size(); ++i) {
    char c = digits[i];
    if (c >= '0' && c <= '9') continue;
    if (c == '+' && i == 0) continue;
    return false;
  }
  return true;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Exactly what encodeURIComponent leaves as it is or percent-encodes; a NUL stays out even encoded.
bool is_encoded_component(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (std::string_view("-_.!~*'()").contains(c)) continue;
    if (c != '%' || i + 2 >= value.size() || !is_hex_digit(value[i + 1]) || !is_hex_digit(value[i + 2])) return false;
    if (value[i + 1] == '0' && value[i + 2] == '0') return false;
    i += 2;
  }
  return true;
}

// The query the feedback mails carry: subject and body, each at most once, percent-encoded.
bool is_mail_query(std::string_view query) {
  bool has_subject = false;
  bool has_body = false;
  while (true) {
    const size_t end = std::min(query.find('&'), query.size());
    const std::string_view field = query.substr(0, end);
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view name = field.substr(0, equals);
    bool* seen = name == "subject" ? &has_subject : name == "body" ? &has_body : nullptr;
    if (seen == nullptr || *seen || !is_encoded_component(field.substr(equals + 1))) return false;
    *seen = true;
    if (end == query.size()) return true;
    query.remove_prefix(end + 1);
  }
}

bool is_mail_link(std::string_view address) {
  if (const size_t query = address.find('?'); query != std::string_view::npos) {
    if (!is_mail_query(address.substr(query + 1))) return false;
    address = address.substr(0, query);
  }
  if (std::ranges::count(address, '@') != 1) return false;
  size_t at = address.find('@');
  if (at == 0) return false;
  if (address.find('.', at + 1) == std::string_view::npos) return false;
  return desktop::is_mail_address_text(address);
}

void answer(const app::ReplyPtr& reply, Result<Json> result) {
  if (result) {
    reply->resolve(std::move(*result));
  } else {
    reply->reject(std::move(result.error().text));
  }
}

// A body that writes the clipboard (and may send paste keys) takes its turn with the named actions.
Starter in_turn(Result<Json> (*body)(const Context&, const Json&)) {
  return [body](const Context& ctx, const Json& args, app::ReplyPtr reply) {
    actions::run_in_turn(ctx.app, [body, ctx, args, reply = std::move(reply)] { answer(reply, body(ctx, args)); });
  };
}

void start_rpc(const Context& ctx, const Json& args, app::ReplyPtr reply) {
  host::host_call_async(ctx.app, args["method"].get<std::string>(), args["params"],
                        [reply = std::move(reply)](Result<Json> result) { answer(reply, std::move(result)); });
}

// The portal's answers come back on the UI thread; the reply is all that waits for them.
Starter portal_read(void (*read)(const app::App&, appearance::Answer)) {
  return [read](const Context& ctx, const Json&, app::ReplyPtr reply) {
    read(ctx.app, [reply = std::move(reply)](Json value) { reply->resolve(std::move(value)); });
  };
}

void start_app_icon(const Context& ctx, const Json& args, app::ReplyPtr reply) {
  const app::App app = ctx.app;
  const auto ask_origin = [app](const std::string& name, app_icons::OriginAnswer answer) {
    host::host_call_async(app, "appOrigin", Json{{"name", name}},
                          [answer = std::move(answer)](Result<Json> origin) mutable {
                            answer(origin ? std::optional<Json>(std::move(*origin)) : std::nullopt);
                          });
  };
  app_icons::app_icon(app, args["name"].get<std::string>(), ask_origin,
                      [reply = std::move(reply)](Json icon) { reply->resolve(std::move(icon)); });
}

Result<Json> app_info_body(const Context&, const Json&) { return app_info(); }

Result<Json> open_url_body(const Context&, const Json& args) {
  const auto& url = args["url"].get_ref<const std::string&>();
  if (auto ok = check_openable_url(url); !ok) return std::unexpected(ok.error());
  if (auto opened = desktop::xdg_open(url); !opened) return std::unexpected(opened.error());
  return Json(nullptr);
}

Result<Json> run_body(const Command& command, const Context& ctx, const Json& args) {
  auto decoded = decode_args(command, args);
  if (!decoded) return decoded;
  try {
    return command.body(ctx, *decoded);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

std::span<const Command> command_table() {
  static const std::vector<Command> table = {
      // The page's host calls: a stale search must not hold a worker that a paste needs.
      {"rpc", true, {{"method", ArgType::text}, {"params", ArgType::any}}, nullptr, start_rpc},
      {"app_info", false, {}, app_info_body},
      {"open_url", false, {{"url", ArgType::text}}, open_url_body},
      {"open_view", false, {{"view", ArgType::text}},
       [](const Context& ctx, const Json& args) -> Result<Json> {
         drawer::open_view(ctx.app, args["view"].get_ref<const std::string&>());
         return Json(nullptr);
       }},
      {"hide_picker", false, {},
       [](const Context& ctx, const Json&) -> Result<Json> {
         drawer::hide_picker(ctx.app);
         return Json(nullptr);
       }},
      // The drawer's Notes button: the drawer makes way, and the window opens off the UI thread.
      {"open_notes", false, {},
       [](const Context& ctx, const Json&) -> Result<Json> {
         drawer::hide_picker(ctx.app);
         notes::open_notes_job(ctx.app);
         return Json(nullptr);
       }},
      // The Notes page has painted: its own window shows, once; any other caller is ignored.
      {"notes_ready", false, {},
       [](const Context& ctx, const Json&) -> Result<Json> {
         notes::notes_ready(ctx.app, ctx.window);
         return Json(nullptr);
       }},
      {"glass_state", false, {}, [](const Context& ctx, const Json&) -> Result<Json> { return drawer::glass_state(ctx.app); }},
      {"drawer_resize", false, {},
       [](const Context& ctx, const Json&) -> Result<Json> {
         drawer::drawer_resize(ctx.app, ctx.window);
         return Json(nullptr);
       }},
      {"drawer_resizable", false, {},
       [](const Context& ctx, const Json&) -> Result<Json> { return Json(drawer::drawer_resizable(ctx.app)); }},
      // Fits the calling window when it is the palette; any other window is left as it is.
      {"palette_resize", false, {{"height", ArgType::number}},
       [](const Context& ctx, const Json& args) -> Result<Json> {
         palette::palette_resize(ctx.app, ctx.window, args["height"].get<double>());
         return Json(nullptr);
       }},
      // A press on the palette's background moves it (its drag regions).
      {"palette_drag", false, {},
       [](const Context& ctx, const Json&) -> Result<Json> {
         palette::palette_drag(ctx.app, ctx.window);
         return Json(nullptr);
       }},
      {"pause_hotkeys", false, {{"paused", ArgType::flag}},
       [](const Context& ctx, const Json& args) -> Result<Json> {
         return hotkeys::pause_hotkeys(ctx.app, args["paused"].get<bool>());
       }},
      // Clipboard writes wait for the UI thread or the compositor, and reads for the owner: async.
      {"copy", true, {{"text", ArgType::text}, {"picture", ArgType::text, true}, {"files", ArgType::texts, true}},
       nullptr, in_turn(clipboard::copy_command)},
      {"paste", true,
       {{"text", ArgType::text},
        {"plain", ArgType::flag},
        {"direct", ArgType::flag},
        {"picture", ArgType::text, true},
        {"files", ArgType::texts, true}},
       nullptr, in_turn(clipboard::paste_command)},
      {"copy_secret", true,
       {{"text", ArgType::text}, {"seconds", ArgType::whole}, {"paste", ArgType::flag}, {"direct", ArgType::flag}},
       nullptr, in_turn(clipboard::copy_secret_command)},
      // Asks the host, then writes the clipboard: in turn, like copy_secret.
      {"vault_copy", true,
       {{"id", ArgType::text},
        {"field", ArgType::text, true},
        {"seconds", ArgType::whole},
        {"paste", ArgType::flag},
        {"direct", ArgType::flag}},
       nullptr, in_turn(vault_copy::vault_copy_command)},
      {"read_clipboard", true, {}, clipboard::read_clipboard_command},
      // Reads the clipboard, which may wait for its owner: a blocking worker.
      {"save_slot", true, {{"slot", ArgType::whole}}, slots::save_slot_command},
      {"type_out", false, {{"text", ArgType::text}}, typing::type_out_command},
      {"paste_expansion", false, {{"text", ArgType::text}, {"erase", ArgType::whole}}, expansion::paste_expansion_command},
      // Runs tesseract and waits for it: a blocking worker.
      {"scan_picture", true, {{"id", ArgType::text}},
       [](const Context& ctx, const Json& args) {
         return ocr::scan_picture(ctx.app, args["id"].get_ref<const std::string&>());
       }},
      // Loads Enchant and a dictionary for each call: blocking workers.
      {"fix_spelling", true, {{"text", ArgType::text}}, spelling::fix_spelling_command},
      {"spelling_available", true, {}, spelling::spelling_available_command},
      // Decodes the picture and reads every code in it: a blocking worker.
      {"scan_codes", true, {{"id", ArgType::text}}, barcodes::scan_codes_command},
      {"qr_code", false, {{"text", ArgType::text}}, barcodes::qr_code_command},
      // Paints a copy, then writes the clipboard in its turn with the other writes.
      {"redact_picture", true, {{"id", ArgType::text}, {"areas", ArgType::any}}, nullptr,
       in_turn(redact::redact_picture_command)},
      {"set_language", false, {{"table", ArgType::object}},
       [](const Context& ctx, const Json& args) { return l10n::set_language_command(ctx.app, args); }},
      // The desktop's wishes and the apps' icons: answered later, holding no worker meanwhile.
      {"system_prefs", true, {}, nullptr, portal_read(appearance::system_prefs)},
      {"system_accent", true, {}, nullptr, portal_read(appearance::system_accent)},
      {"app_icon", true, {{"name", ArgType::text}}, nullptr, start_app_icon},
      {"launch_at_login", false, {},
       [](const Context&, const Json&) -> Result<Json> { return Json(autostart::launch_at_login_enabled()); }},
      {"set_launch_at_login", false, {{"on", ArgType::flag}},
       [](const Context&, const Json& args) -> Result<Json> {
         auto on = autostart::set_launch_at_login(args["on"].get<bool>());
         if (!on) return std::unexpected(on.error());
         return Json(*on);
       }},
      {"gnome_extension", false, {},
       [](const Context&, const Json&) { return gnome_extension::gnome_extension_command(); }},
      // Waits for `gnome-extensions`, which waits for GNOME Shell: a blocking worker.
      {"install_gnome_extension", true, {},
       [](const Context&, const Json&) { return gnome_extension::install_gnome_extension_command(); }},
      // Waits for the host and the file manager: a blocking worker.
      {"open_clip_file", true, {{"id", ArgType::text}, {"path", ArgType::text}, {"reveal", ArgType::flag}},
       [](const Context& ctx, const Json& args) { return files::open_clip_file_command(ctx.app, args); }},
      {"save_picture", false, {{"id", ArgType::text}},
       [](const Context& ctx, const Json& args) { return files::save_picture_command(ctx.app, args); }},
      // A hung file manager must not freeze every window: off the UI thread.
      {"show_saved_picture", true, {{"path", ArgType::text}},
       [](const Context&, const Json& args) { return files::show_saved_picture_command(args); }},
      // A file's path is checked with the host first, off the UI thread; the drag starts on it.
      {"drag_out", true, {{"id", ArgType::text}, {"kind", ArgType::text}, {"path", ArgType::text, true}},
       [](const Context& ctx, const Json& args) { return drag::drag_out_command(ctx.app, ctx.window, args); }},
      // Vault quick unlock: no platform signer here, so only switching it off reaches the host.
      {"hello_available", true, {}, nullptr, vault_hello::hello_available},
      {"vault_hello_enable", true, {}, nullptr, vault_hello::vault_hello_enable},
      {"vault_hello_unlock", true, {}, nullptr, vault_hello::vault_hello_unlock},
      {"vault_hello_disable", true, {}, nullptr, vault_hello::vault_hello_disable},
  };
  return table;
}

Result<Json> decode_args(const Command& command, const Json& args) {
  Json out = Json::object();
  for (const auto& arg : command.args) {
    auto found = args.is_object() ? args.find(arg.name) : args.end();
    bool absent = !args.is_object() || found == args.end() || (arg.optional && found->is_null());
    if (absent) {
      if (arg.optional) continue;
      return fail("command " + std::string(command.name) + " is missing the argument " + std::string(arg.name));
    }
    if (!has_type(*found, arg.type)) {
      return fail("command " + std::string(command.name) + ": the argument " + std::string(arg.name) + " must be " +
                  std::string(type_words(arg.type)));
    }
    out[std::string(arg.name)] = *found;
  }
  return out;
}

bool dispatch(app::App app, app::Invocation call) {
  auto table = command_table();
  auto found = std::ranges::find(table, call.command, &Command::name);
  if (found == table.end()) return false;
  const Command& command = *found;
  Context ctx{app, call.window};
  if (!command.async) {
    answer(call.reply, run_body(command, ctx, call.args));
    return true;
  }
  app.spawn([&command, ctx = std::move(ctx), args = std::move(call.args), reply = call.reply]() mutable {
    if (!command.start) return answer(reply, run_body(command, ctx, args));
    auto decoded = decode_args(command, args);
    if (!decoded) return answer(reply, std::move(decoded));
    command.start(ctx, *decoded, std::move(reply));
  });
  return true;
}

namespace {

// Where the desktop runs no autostart entries: the line that starts Quillmoor with it instead.
Json login_line_json() {
  auto line = autostart::session_login_line();
  if (!line) return nullptr;
  return Json{{"desktop", line->desktop}, {"file", line->file}, {"line", line->line}};
}

}  // namespace

Json app_info() {
  return Json{{"version", kVersion},
              {"os", "linux"},
              {"session", env_text("XDG_SESSION_TYPE")},
              {"desktop", env_text("XDG_CURRENT_DESKTOP")},
              {"composited", desktop::is_composited()},
              // What the pages may promise on this desktop.
              {"xwaylandCopiesOnly", capture::only_xwayland_copies_seen()},
              {"keywordExpansion", expansion::expansion_reach()},
              {"paletteTakesFocus", palette::takes_focus()},
              {"loginLine", login_line_json()}};
}

Result<void> check_openable_url(std::string_view url) {
  static constexpr std::string_view kRefusal = "Only web pages, mail and calls open";
  for (size_t i = 0; i < url.size();) {
    const CodePoint next = decode_utf8_at(url, i);
    if (next.invalid() || is_refused_code_point(next.value)) return fail(std::string(kRefusal));
    i += next.length;
  }
  auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!url.starts_with(prefix)) return std::nullopt;
    return url.substr(prefix.size());
  };
  if (auto rest = after("https://"); rest && !rest->empty()) return {};
  if (auto rest = after("http://"); rest && !rest->empty()) return {};
  if (auto rest = after("tel:"); rest && is_phone_number(*rest)) return {};
  if (auto rest = after("mailto:"); rest && is_mail_link(*rest)) return {};
  return fail(std::string(kRefusal));
}

}  // namespace qm::commands
