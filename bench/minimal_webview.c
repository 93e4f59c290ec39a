/* The baseline of the start-up benchmark (bench/startup_bench.sh): the
 * smallest GTK 3 + WebKitGTK 4.1 program that opens an 800 x 600 window and
 * loads an empty page. With --automation, WebKitWebDriver may drive it, so
 * that it is measured exactly as Keyloft is. Built only by that script. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Set by activate and read by on_create_web_view, which has to hand out the view already on
   screen. */
static WebKitWebView *view;
static gboolean automation;

/* Answers the driver's request for a page with the existing view, so a session drives the window
   opened at start and no second one appears. */
static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer data) {
  (void)session;
  (void)data;
  return view;
}

/* The name and version set here describe the browser to the driver. The create-web-view handler is
   connected per session, since the session object exists only from this point. */
static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer data) {
  (void)context;
  (void)data;
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "minimal-webview");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

static void activate(GtkApplication *app, gpointer data) {
  (void)data;
  WebKitWebContext *context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "minimal-webview");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  /* Both properties can be set only at construction, hence g_object_new. A session accepts only a
     view flagged as controlled by automation. */
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                      automation, NULL));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, "<!doctype html><html><head><title>empty</title></head><body></body></html>",
                            NULL);
  gtk_widget_show_all(window);
}

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
  }
  GtkApplication *app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  /* GApplication gets the program name alone, because it would reject --automation as an unknown
     option and exit before activate runs. */
  char *args[] = {argv[0], NULL};
  int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
