// The engine's floor for bench/drawer_open.py and bench/text_on_screen.py: one WebKitGTK window of
// the drawer's size, made with the drawer's own WebKit and window settings, holding one line of HTML
// or the HTML file named as its argument. Hidden at start; each line "show" or "hide" on stdin shows
// or hides it, as the channel's `open` does for the drawer.
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean on_line(GIOChannel* in, GIOCondition condition, gpointer window) {
  gchar* line = NULL;
  if ((condition & G_IO_IN) == 0 || g_io_channel_read_line(in, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (g_str_has_prefix(line, "show")) gtk_window_present(GTK_WINDOW(window));
  if (g_str_has_prefix(line, "hide")) gtk_widget_hide(GTK_WIDGET(window));
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Empty");
  gtk_window_set_default_size(GTK_WINDOW(window), 1920, 670);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
  if (visual != NULL) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gchar* html = NULL;
  if (argc > 1 && !g_file_get_contents(argv[1], &html, NULL, NULL)) return 1;
  webkit_web_view_load_html(view, html != NULL ? html : "<p>Clipboard</p>", NULL);
  g_free(html);
  gtk_widget_show(GTK_WIDGET(view));
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_line, window);
  gtk_main();
  return 0;
}
