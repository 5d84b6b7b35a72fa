// The X11 road: GtkClipboard on the UI thread. GTK keeps serving what we set (INCR included) for as
// long as the process lives and nobody else takes the selection, whether or not a window is shown.
// Reads are GTK's asynchronous requests, waited for on the calling worker with a deadline.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "clipboard/capture.h"
#include "clipboard/clipboard.h"
#include "clipboard/clipboard_backends.h"

namespace qm::clipboard {

namespace x11 {

namespace {

constexpr auto kReadDeadline = std::chrono::seconds(2);
// A picture may come in many pieces.
constexpr auto kWholeReadDeadline = std::chrono::seconds(4);
constexpr const char* kUnreachable = "No clipboard can be reached";

enum Info : guint { kText = 1, kHint, kUriList, kGnomeFiles, kPng };

// One owned reference to the content, freed by GTK when the selection is cleared or replaced.
struct Served {
  std::shared_ptr<const Content> content;
};

void put_bytes(GtkSelectionData* data, const std::string& bytes) {
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                         reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

// Whether the request being answered came from another program. Our copy watch asks into
// QUILLMOOR_* properties on a connection of its own; a read through our own GTK is answered
// without any request event, or names one of our windows.
bool asked_by_another_program() {
  GdkEvent* event = gtk_get_current_event();
  if (event == nullptr) return false;
  bool other = false;
  if (event->type == GDK_SELECTION_REQUEST) {
    Owned<gchar, g_free> property(gdk_atom_name(event->selection.property));
    GdkWindow* requestor = event->selection.requestor;
    other = !g_str_has_prefix(property.get(), "QUILLMOOR_") &&
            (requestor == nullptr || gdk_window_get_window_type(requestor) == GDK_WINDOW_FOREIGN);
  }
  gdk_event_free(event);
  return other;
}

void on_clipboard_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) noexcept {
  const Content& c = *static_cast<Served*>(user)->content;
  switch (info) {
    case kText:
      if (!c.text) break;
      gtk_selection_data_set_text(data, c.text->c_str(), static_cast<gint>(c.text->size()));
      if (c.log && asked_by_another_program()) c.log->read(c.write);
      break;
    case kHint: put_bytes(data, "secret"); break;
    case kUriList:
      if (c.uri_list) put_bytes(data, *c.uri_list);
      break;
    case kGnomeFiles:
      try {
        if (c.uri_list) put_bytes(data, gnome_copied_files(*c.uri_list));
      } catch (const std::bad_alloc&) {
        // The requestor gets nothing rather than the process ending inside GTK.
      }
      break;
    case kPng:
      if (c.png) put_bytes(data, *c.png);
      break;
    default: break;
  }
}

void on_clipboard_clear(GtkClipboard*, gpointer user) noexcept { delete static_cast<Served*>(user); }

GtkTargetList* targets_for(const Content& c) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  if (c.text) {
    gtk_target_list_add_text_targets(list, kText);
    if (c.secret) gtk_target_list_add(list, gdk_atom_intern_static_string(kSecretTarget), 0, kHint);
  }
  if (c.uri_list) {
    gtk_target_list_add(list, gdk_atom_intern_static_string("text/uri-list"), 0, kUriList);
    gtk_target_list_add(list, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0, kGnomeFiles);
  }
  if (c.png) gtk_target_list_add(list, gdk_atom_intern_static_string("image/png"), 0, kPng);
  return list;
}

// UI thread.
bool take_selection(std::shared_ptr<const Content> content) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return false;
  GtkTargetList* list = targets_for(*content);
  gint count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
  auto* served = new Served{std::move(content)};
  gboolean taken = gtk_clipboard_set_with_data(clipboard, table, static_cast<guint>(count), on_clipboard_get,
                                               on_clipboard_clear, served);
  if (!taken) delete served;
  gtk_target_table_free(table, count);
  gtk_target_list_unref(list);
  return taken;
}

// The read in progress: settled once, by the GTK callbacks or never (the waiter gives up).
struct Reading {
  std::promise<Held> done;
  Held held;
  Reach reach = Reach::text;
  std::vector<std::string> text_types;  // the text types still to try, first one next
  std::vector<GdkAtom> wanted;  // targets read as bytes after the text, first one next
};

void read_next(GtkClipboard* clipboard, Reading* reading);

void on_bytes(GtkClipboard* clipboard, GtkSelectionData* data, gpointer user) noexcept {
  auto* reading = static_cast<Reading*>(user);
  const GdkAtom asked = reading->wanted.front();
  reading->wanted.erase(reading->wanted.begin());
  gint length = -1;
  const guchar* bytes = data != nullptr ? gtk_selection_data_get_data_with_length(data, &length) : nullptr;
  if (bytes != nullptr && length > 0) {
    try {
      std::string value(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
      (asked == gdk_atom_intern_static_string("image/png") ? reading->held.png : reading->held.uri_list) =
          std::move(value);
    } catch (const std::bad_alloc&) {
      // Left out rather than the process ending inside GTK.
    }
  }
  read_next(clipboard, reading);
}

void read_next(GtkClipboard* clipboard, Reading* reading) {
  if (reading->wanted.empty()) {
    reading->done.set_value(std::move(reading->held));
    delete reading;
    return;
  }
  gtk_clipboard_request_contents(clipboard, reading->wanted.front(), on_bytes, reading);
}

std::string atom_name(GdkAtom atom) {
  Owned<gchar, g_free> name(gdk_atom_name(atom));
  return name ? std::string(name.get()) : std::string();
}

void read_text_next(GtkClipboard* clipboard, Reading* reading);

// The text is read as the copy watches read it (capture::kTextTypes), not as GTK's own text request
// does: that one asks text/plain;charset=utf-8 first and turns every CR LF into LF, so a text put
// back after a paste would not be the one the application held.
void on_text_bytes(GtkClipboard* clipboard, GtkSelectionData* data, gpointer user) noexcept {
  auto* reading = static_cast<Reading*>(user);
  const std::string asked = std::move(reading->text_types.front());
  reading->text_types.erase(reading->text_types.begin());
  gint length = -1;
  const guchar* bytes = data != nullptr ? gtk_selection_data_get_data_with_length(data, &length) : nullptr;
  if (length >= 0 && (bytes != nullptr || length == 0)) {
    try {
      // TEXT is in the encoding its owner answered with.
      const std::string type = asked == "TEXT" ? atom_name(gtk_selection_data_get_data_type(data)) : asked;
      auto text = capture::decode_text(
          type, std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
      if (text) {
        reading->held.text = std::move(*text);
        reading->text_types.clear();
      }
    } catch (const std::bad_alloc&) {
      // Left out rather than the process ending inside GTK.
    }
  }
  read_text_next(clipboard, reading);
}

void read_text_next(GtkClipboard* clipboard, Reading* reading) {
  if (reading->text_types.empty()) return read_next(clipboard, reading);
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern(reading->text_types.front().c_str(), FALSE),
                                 on_text_bytes, reading);
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer user) noexcept {
  auto* reading = static_cast<Reading*>(user);
  GdkAtom hint = gdk_atom_intern_static_string(kSecretTarget);
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  GdkAtom png = gdk_atom_intern_static_string("image/png");
  std::vector<std::string> names;
  for (gint i = 0; i < count; ++i) {
    if (atoms[i] == hint) reading->held.secret = true;
    if (reading->reach == Reach::whole && (atoms[i] == uri_list || atoms[i] == png) &&
        std::ranges::find(reading->wanted, atoms[i]) == reading->wanted.end()) {
      reading->wanted.push_back(atoms[i]);
    }
    try {
      names.push_back(atom_name(atoms[i]));
    } catch (const std::bad_alloc&) {
    }
  }
  // Without a type list (the owner did not answer TARGETS) UTF8_STRING is still worth asking for.
  reading->text_types = count > 0 ? capture::offered_text_types(names) : std::vector<std::string>{"UTF8_STRING"};
  read_text_next(clipboard, reading);
}

}  // namespace

Result<void> set(const app::App& app, std::shared_ptr<const Content> content) {
  bool taken = false;
  if (!app.run_on_main_wait([&] { taken = take_selection(std::move(content)); })) return fail(kUnreachable);
  if (!taken) return fail("The clipboard could not be taken");
  return {};
}

Result<Held> read(const app::App& app, Reach reach) {
  // The answer comes through the UI thread's loop: waiting there for it would stall both.
  if (app.is_main_thread()) return fail("The clipboard is read off the UI thread only");
  auto* reading = new Reading();
  reading->reach = reach;
  auto answer = reading->done.get_future();
  if (!app.run_on_main([reading] {
        gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_targets, reading);
      })) {
    delete reading;
    return fail(kUnreachable);
  }
  if (answer.wait_for(reach == Reach::whole ? kWholeReadDeadline : kReadDeadline) != std::future_status::ready) {
    return fail("The clipboard owner did not answer");
  }
  return answer.get();
}

Result<void> clear(const app::App& app) {
  bool ran = app.run_on_main_wait([] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_clear(clipboard);
    // Another owner holding the same text (a program that re-serves copies) loses it too.
    gdk_selection_owner_set_for_display(gdk_display_get_default(), nullptr, GDK_SELECTION_CLIPBOARD,
                                        GDK_CURRENT_TIME, FALSE);
  });
  if (!ran) return fail(kUnreachable);
  return {};
}

}  // namespace x11

}  // namespace qm::clipboard
