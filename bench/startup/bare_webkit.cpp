// The peer of the startup benchmark: the smallest program that shows a page in the engine the
// way an application would, with nothing of Velto's own. It opens a visible window (1200 x 760,
// or the size given) at the centre of the screen with one web view, trusts the benchmark's
// certificate for localhost and loads the address; SIGTERM ends it. With --shown-at-load the
// window is built hidden, as Velto builds its own, and shown when the first load has finished.
//
//   velto_bench_bare_webkit <address> <certificate> [<width> <height>] [--shown-at-load]
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

void show_at_first_finished_load(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(
      view, reinterpret_cast<gpointer>(show_at_first_finished_load), window);
  gtk_widget_show_all(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
  const bool shown_at_load = argc > 1 && std::strcmp(argv[argc - 1], "--shown-at-load") == 0;
  if (shown_at_load) --argc;
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s <address> <certificate> [<width> <height>] [--shown-at-load]\n",
                 argv[0]);
    return 2;
  }
  const int width = argc == 5 ? std::atoi(argv[3]) : 1200;
  const int height = argc == 5 ? std::atoi(argv[4]) : 760;
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[2], &error);
  if (!cert) {
    std::fprintf(stderr, "certificate: %s\n", error ? error->message : "unreadable");
    g_clear_error(&error);
    return 1;
  }
  GUri* address = g_uri_parse(argv[1], G_URI_FLAGS_NONE, nullptr);
  const char* host = address ? g_uri_get_host(address) : nullptr;
  webkit_web_context_allow_tls_certificate_for_host(context, cert, host ? host : "localhost");
  if (address) g_uri_unref(address);
  g_object_unref(cert);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare engine");
  gtk_window_set_default_size(GTK_WINDOW(window), width > 0 ? width : 1200,
                              height > 0 ? height : 760);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  if (shown_at_load) {
    gtk_widget_show(view);
    gtk_widget_realize(window);
    g_signal_connect(view, "load-changed", G_CALLBACK(show_at_first_finished_load), window);
  } else {
    gtk_widget_show_all(window);
  }

  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}
