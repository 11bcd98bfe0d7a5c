/* The front end alone in a bare WebKitGTK window: the page of a built ui/dist
 * folder served from a custom scheme (as the program serves it, without its
 * policy), a stand-in for the native side that answers every command with
 * null, and the readiness record injected when the page has loaded, as the
 * program does; like the program's, the window stays hidden until the ready
 * call (a hidden page is painted differently). Prints "page load finished" and "frontend ready lang=..." as
 * the program does, and at readiness the page's own timings in ms since its
 * navigation started: DOMContentLoaded, the load event, the first render,
 * the first command, the ready call.
 * Usage: page_window DIST-FOLDER */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* dist;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path == NULL || strcmp(path, "/") == 0 || strcmp(path, "") == 0) path = "/index.html";
  gchar* file = g_build_filename(dist, path, NULL);
  gchar* bytes = NULL;
  gsize length = 0;
  if (strstr(path, "..") != NULL || !g_file_get_contents(file, &bytes, &length, NULL)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  const char* type = g_str_has_suffix(path, ".html") ? "text/html"
                     : g_str_has_suffix(path, ".js") ? "text/javascript"
                     : g_str_has_suffix(path, ".css") ? "text/css"
                     : g_str_has_suffix(path, ".png") ? "image/png"
                                                        : "application/octet-stream";
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, type);
  g_object_unref(stream);
  g_free(file);
}

static const char* TIMINGS =
    "(() => { const n = performance.getEntriesByType('navigation')[0] || {};"
    " return JSON.stringify({domContentLoaded: Math.round(n.domContentLoadedEventEnd || 0),"
    " loaded: Math.round(n.loadEventEnd || 0), rendered: Math.round(window.__benchRendered || 0),"
    " firstCall: Math.round(window.__benchFirstCall || 0), ready: Math.round(window.__benchReadySent || 0),"
    " marks: Object.fromEntries(performance.getEntriesByType('mark').map(m => [m.name, Math.round(m.startTime)]))});"
    " })()";

/* Notes, in the page, when the root first gets content (the first render)
 * and when the first command leaves. */
static const char* PAGE_MARKS =
    "new MutationObserver((changes, observer) => {"
    "  const root = document.getElementById('root');"
    "  if (root && root.firstChild) { window.__benchRendered = performance.now(); observer.disconnect(); }"
    "}).observe(document, {childList: true, subtree: true});"
    "(() => { const h = window.webkit.messageHandlers.tvq; const post = h.postMessage.bind(h);"
    "  h.postMessage = (m) => { if (!window.__benchFirstCall) window.__benchFirstCall = performance.now();"
    "  if (!window.__benchReadySent && String(m).includes('\"cmd\":\"frontend_ready\"')) window.__benchReadySent = performance.now();"
    "  return post(m); }; })();";

static void print_timings(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (value != NULL) {
    gchar* text = jsc_value_to_string(value);
    printf("page timings %s\n", text);
    fflush(stdout);
    g_free(text);
    g_object_unref(value);
  }
}

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer view) {
  (void)manager;
  gchar* text = jsc_value_to_string(value);
  long id = 0;
  const char* at = strstr(text, "\"id\":");
  if (at != NULL) id = strtol(at + 5, NULL, 10);
  if (strstr(text, "\"cmd\":\"frontend_ready\"") != NULL) {
    printf("frontend ready lang=%s\n", strstr(text, "\"lang\":") != NULL ? "given" : "?");
    fflush(stdout);
    gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), TIMINGS, -1, NULL, NULL, NULL, print_timings, NULL);
  }
  gchar* answer = g_strdup_printf("{\"id\":%ld,\"ok\":null}", id);
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer);
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  g_free(answer);
  g_free(text);
  return TRUE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("page load finished\n");
  fflush(stdout);
  webkit_web_view_evaluate_javascript(
      view,
      "window.__TVQ_FRONTEND_READY__ = Object.freeze({generation: 1, token: 'bench'});"
      "window.dispatchEvent(new Event('tvq:frontend-readiness'));",
      -1, NULL, NULL, NULL, NULL, NULL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    fprintf(stderr, "usage: page_window DIST-FOLDER\n");
    return 2;
  }
  dist = argv[1];
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "tessarin", serve, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tessarin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tessarin");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 640);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, NULL));
  WebKitUserScript* marks = webkit_user_script_new(PAGE_MARKS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, marks);
  webkit_user_script_unref(marks);
  g_signal_connect(content, "script-message-with-reply-received::tvq", G_CALLBACK(on_message), view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tvq", NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tessarin://localhost/index.html");
  /* As the program does: the window stays hidden until the page is ready. */
  gtk_widget_show(view);
  gtk_main();
  return 0;
}
