// Baseline for the start-up benchmark: the least a WebKitGTK program can do to show a
// page — one window, one web view, a trivial page — and say when it has loaded.
// Like our main window it stays hidden unless given --show.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

static void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev != WEBKIT_LOAD_FINISHED) return;
  std::fputs("baseline: page loaded\n", stderr);
  std::fflush(stderr);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 880, 680);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><head><title>baseline</title></head>"
                            "<body><p>baseline</p></body></html>",
                            "about:blank");
  if (argc > 1 && std::strcmp(argv[1], "--show") == 0) gtk_widget_show(win);
  gtk_main();
  return 0;
}
