/*
 * Builds a GTK window around one WebKit view and connects both to the callbacks in WebViewOptions.
 * create sets up the web context, the custom scheme, the script message handlers, the view and
 * then the window, which stays hidden until show. The signal handlers share one heap-allocated
 * Impl through a raw pointer, so its address must stay the same while they are connected. Window
 * methods go through on_window or run_on_main and wait for the main thread, while answers to the
 * page and script completions are posted. Sizes are stored in Impl before the hints and the resize
 * that use them.
 */
#include "platform/gtk/gtk_main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>

#include "logging/log.h"
#include "platform/main_loop.h"

namespace tvq::platform::gtk {

// State shared by the methods and the signal handlers. The window owns the view as its child,
// while the context is a separate reference that the destructor releases.
struct GtkMainWindow::Impl {
  WebViewOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  // The size last asked for: GTK applies a resize only later, so reading the
  // window back right after asking would give the old size.
  int width = 0;
  int height = 0;
  // A fixed window is held at its size by equal minimum and maximum hints:
  // GTK's own non-resizable mode sizes the window to the web view's natural
  // size, which follows the page, not the size asked for.
  bool resizable = true;
  std::optional<std::pair<int, int>> min_size;
  // Set between a drop and the data WebKit then asks for: data that arrives
  // while the pointer only hovers is not a drop.
  bool dropping = false;
  // The size last reported through `on_resized`, logical pixels: configure
  // events also come for moves, which are not reported.
  int reported_width = 0;
  int reported_height = 0;
};

namespace {

// Sends GTK the full set of size limits for the current state. A fixed 800x600 window gets 800x600
// as both minimum and maximum; a resizable one with a 640x480 minimum gets just that minimum. With
// neither, the mask is 0, which clears hints set earlier. Call it after changing width, height,
// resizable or min_size.
void apply_size_hints(GtkMainWindow::Impl& impl) {
  GdkGeometry geometry{};
  int mask = 0;
  if (!impl.resizable) {
    geometry.min_width = geometry.max_width = impl.width;
    geometry.min_height = geometry.max_height = impl.height;
    mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (impl.min_size) {
    geometry.min_width = impl.min_size->first;
    geometry.min_height = impl.min_size->second;
    mask = GDK_HINT_MIN_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(impl.window), nullptr, &geometry,
                                static_cast<GdkWindowHints>(mask));
}

}  // namespace

namespace {

constexpr std::string_view log_target = "zorv_tessarin_lib";

// Answers a request for the app's own scheme by calling options.serve with the path and wrapping
// the result in a WebKit response. It runs to the end inside the signal, so serve holds up the
// main thread for as long as it takes.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkMainWindow::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  WebResponse answer = impl->options.serve(path != nullptr ? path : "/");
  // g_bytes_new copies the body, so WebKit can go on reading the stream after `answer` is gone.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  if (!answer.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // WebKit takes the MIME type from the response but shows the page only
  // the headers given here: fetch() would see no Content-Type otherwise.
  if (!answer.content_type.empty()) {
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  }
  // Append keeps repeated names: two entries with the same name both go into the response.
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds its own references by now, so these release just the ones made here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Decides what may load. TRUE tells WebKit the decision has been made here, and FALSE leaves it to
// WebKit's default handling. Addresses for a new window go to on_new_window and are not opened in
// this view; other navigations go ahead if allow_navigation accepts them.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
  auto* impl = static_cast<GtkMainWindow::Impl*>(data);
  // Responses must leave first: their decision object is not a navigation decision, and the cast
  // below would not fit it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(action_decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string_view url = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    impl->options.on_new_window(url);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (impl->options.allow_navigation(url)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// WebKitGTK's UI process crashes on a same-document view transition when
// compositing is turned off (WEBKIT_DISABLE_COMPOSITING_MODE): the page then
// gets no view transitions and makes its changes without one.
bool compositing_disabled() {
  // Unset, empty and "0" count as compositing left on. Other values count as turned off, so both
  // "1" and "false" give true.
  const char* value = g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

void withhold_view_transitions(WebKitUserContentManager* content) {
  // Document start runs this before the page's own scripts, so a feature test in the page already
  // finds the method missing. It applies to the top frame, not to nested ones.
  WebKitUserScript* script = webkit_user_script_new(
      "delete Document.prototype.startViewTransition;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Handles the page's request for another view. The address is passed to on_new_window, and the
// null result tells WebKit that no view was made.
GtkWidget* refuse_new_web_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* impl = static_cast<GtkMainWindow::Impl*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  impl->options.on_new_window(uri != nullptr ? uri : "");
  return nullptr;
}

gboolean refuse_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
  TVQ_WARN(log_target, "blocked webview print request");
  // TRUE marks the request as handled, which keeps WebKit from opening its print dialog.
  return TRUE;
}

// The page runs in a process of its own, so the view object survives the loss of that process and
// can load the same page again.
void reload_after_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  TVQ_ERROR(log_target, "webview process terminated reason={}; reloading",
            static_cast<int>(reason));
  webkit_web_view_reload(view);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Redirect and commit events are dropped, so on_page_load gets false at the start of a load and
  // true at its end. WebKit also sends the finished event after a load that failed, so true does
  // not mean success.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  auto* impl = static_cast<GtkMainWindow::Impl*>(data);
  const bool finished = event == WEBKIT_LOAD_FINISHED;
  if (finished) {
    const char* uri = webkit_web_view_get_uri(view);
    TVQ_DEBUG(log_target, "main webview page load finished url={}", uri != nullptr ? uri : "");
  }
  if (impl->options.on_page_load) impl->options.on_page_load(finished);
}

// The reply object must be answered on the main thread, exactly once. The
// answer is made in the context the message came in: WebKit keeps one for
// every message, and a context of our own would be a second JavaScript VM in
// this process.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Receives a message from the page and hands it to on_message together with a function that sends
// the reply. The reply may come later and from another thread, since `answer` posts its work to
// the main thread. Returning TRUE tells WebKit that the reply will be given through the reply
// object.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<GtkMainWindow::Impl*>(data);
  // A message that is not a string reaches on_message as an empty string. g_free accepts the null
  // pointer of that case.
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string message = text != nullptr ? text : "";
  g_free(text);
  // The signal's arguments are borrowed for the length of this call. The extra references keep the
  // reply and its context alive until the answer is posted.
  auto pending = std::make_shared<PendingReply>(PendingReply{
      webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  auto answer = [pending](std::string json) {
    post_to_main([pending, json = std::move(json)] {
      // Copies of `answer` share one PendingReply. The first answer clears the pointer below, so a
      // second one stops here and does not touch released objects.
      if (pending->reply == nullptr) return;
      // The JSON goes back as a JavaScript string, so the page has to parse it.
      JSCValue* result = jsc_value_new_string(pending->context, json.c_str());
      webkit_script_message_reply_return_value(pending->reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->context);
      pending->reply = nullptr;
    });
  };
  if (!impl->options.on_message) {
    answer("{\"err\":\"no command handler\"}");
  } else {
    impl->options.on_message(std::move(message), std::move(answer));
  }
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  static_cast<GtkMainWindow::Impl*>(data)->dropping = true;
  return FALSE;  // WebKit still handles the drop for the page's own events
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection,
                           guint, guint, gpointer data) {
  auto* impl = static_cast<GtkMainWindow::Impl*>(data);
  if (!impl->dropping) return;
  // Cleared before the data is examined, so a drop without URIs does not make later hover data
  // look like a drop.
  impl->dropping = false;
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (uris == nullptr) return;
  std::vector<std::string> paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr); path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (!paths.empty() && impl->options.on_files_dropped) impl->options.on_files_dropped(std::move(paths));
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<GtkMainWindow::Impl*>(data);
  if (impl->options.on_focus_in) impl->options.on_focus_in();
  // FALSE lets GTK go on with its own focus handling.
  return FALSE;
}

// GTK sizes and positions are logical; the window interface speaks physical
// pixels for positions, outer sizes and work areas.
int widget_scale(GtkWidget* window) { return std::max(1, gtk_widget_get_scale_factor(window)); }

// Reports a changed size in physical pixels: 800x600 at scale 2 is passed on as 1600x1200. The
// comparison uses GTK's logical size, so a pure move ends at the first test.
gboolean on_configure(GtkWidget* window, GdkEventConfigure* event, gpointer data) {
  auto* impl = static_cast<GtkMainWindow::Impl*>(data);
  if (event->width == impl->reported_width && event->height == impl->reported_height) return FALSE;
  impl->reported_width = event->width;
  impl->reported_height = event->height;
  if (impl->options.on_resized) {
    const auto scale = static_cast<std::uint32_t>(widget_scale(window));
    // Negative values are raised to 0 before the cast, which would otherwise turn them into huge
    // unsigned numbers.
    impl->options.on_resized(static_cast<std::uint32_t>(std::max(0, event->width)) * scale,
                             static_cast<std::uint32_t>(std::max(0, event->height)) * scale);
  }
  return FALSE;
}

gboolean on_echo_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer) {
  // The value is returned during the signal itself, without on_message or a posted task, so no
  // reference has to be kept.
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<GtkMainWindow::Impl*>(data);
  if (impl->options.on_close_requested) impl->options.on_close_requested();
  // FALSE here would let GTK's default handler destroy the window.
  return TRUE;  // the quit gate decides; the window is never destroyed here
}

// Gives the automation session the view that already exists instead of making a second one. WebKit
// expects this view to be marked as controlled by automation, which create does when the option is
// set.
GtkWidget* automation_web_view(WebKitAutomationSession*, gpointer data) {
  return GTK_WIDGET(static_cast<GtkMainWindow::Impl*>(data)->view);
}

// Tells the new session the application's name and version, then connects the signal through which
// it asks for a view. The session keeps its own reference to the info object.
void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<GtkMainWindow::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->options.application_name.c_str());
  webkit_application_info_set_version(info, impl->options.version_major, impl->options.version_minor,
                                      impl->options.version_patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_web_view), impl);
}

// Converts a monitor's usable area from logical to physical pixels with that monitor's own scale.
// An area at (0, 27) of 1920x1053 at scale 2 becomes (0, 54) and 3840x2106.
WorkArea work_area_of(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return WorkArea{{area.x * scale, area.y * scale},
                  {static_cast<std::uint32_t>(area.width * scale),
                   static_cast<std::uint32_t>(area.height * scale)}};
}


// Shared path of the window methods: go to the main thread, check that the window exists, then run
// `step` on it. Capturing impl by reference works because the caller waits for the result. Success
// means the request was made; GTK and the window manager may apply it later or not at all.
template <class F>
std::expected<void, std::string> on_window(GtkMainWindow::Impl& impl, F step) {
  return run_on_main([&impl, step]() -> std::expected<void, std::string> {
    if (impl.window == nullptr) return std::unexpected(std::string("window-missing"));
    step(GTK_WINDOW(impl.window));
    return {};
  });
}

}  // namespace

GtkMainWindow::GtkMainWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Destroying the window takes the view inside it along, so the view needs no release of its own.
// The context goes last, after the view that uses it.
GtkMainWindow::~GtkMainWindow() {
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
  if (impl_->context != nullptr) g_object_unref(impl_->context);
}

// Builds everything on the calling thread without a hop, so it has to run on the main thread after
// GTK has been initialised. A missing context or view is returned as error text. The result is
// hidden and has no page yet; load and show come from the caller.
std::expected<std::shared_ptr<GtkMainWindow>, std::string> GtkMainWindow::create(
    const WindowConfig& config, WebViewOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);

  // The strings are named so that they outlive the call below, which reads them through plain
  // pointers.
  const auto storage = impl->options.storage_dir.string();
  const auto cache = (impl->options.storage_dir / "cache").string();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", storage.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  impl->context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  if (impl->context == nullptr) return std::unexpected(std::string("cannot create web context"));

  // Registered on the context before a view exists, so the first load can already use the scheme.
  // The raw pointer stays valid when the unique_ptr is moved at the end, since the Impl itself
  // does not move.
  webkit_web_context_register_uri_scheme(impl->context, impl->options.scheme.c_str(),
                                         serve_scheme_request, impl.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  // Secure makes pages of this scheme count as a secure context, which some web features require.
  // CORS-enabled lets cross-origin requests to the scheme be made under the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, impl->options.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              impl->options.scheme.c_str());
  if (impl->options.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started", G_CALLBACK(automation_started),
                     impl.get());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (compositing_disabled()) withhold_view_transitions(content);
  // The part after "::" must equal the name registered below, as the signal is sent per handler
  // name. Connecting before registering leaves no moment in which a message could arrive unheard.
  g_signal_connect(content, "script-message-with-reply-received::tvq",
                   G_CALLBACK(on_script_message), impl.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tvq", nullptr);
  if (impl->options.echo_handler) {
    g_signal_connect(content, "script-message-with-reply-received::tvqEcho",
                     G_CALLBACK(on_echo_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tvqEcho",
                                                                           nullptr);
  }
  // The context, content manager and automation flag can be set just at construction, so the view
  // is made through g_object_new with them as properties.
  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context,
                                            "user-content-manager", content,
                                            "is-controlled-by-automation",
                                            impl->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  if (impl->view == nullptr) return std::unexpected(std::string("cannot create web view"));
  if (!impl->options.user_agent.empty()) {
    webkit_settings_set_user_agent(webkit_web_view_get_settings(impl->view), impl->options.user_agent.c_str());
  }
  // A clear background lets the alpha of the page through, which a transparent window needs.
  const GdkRGBA transparent{0, 0, 0, 0};
  webkit_web_view_set_background_color(impl->view, &transparent);
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(decide_policy), impl.get());
  g_signal_connect(impl->view, "create", G_CALLBACK(refuse_new_web_view), impl.get());
  g_signal_connect(impl->view, "print", G_CALLBACK(refuse_print), nullptr);
  g_signal_connect(impl->view, "web-process-terminated", G_CALLBACK(reload_after_crash), nullptr);
  g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), impl.get());
  g_signal_connect(impl->view, "drag-drop", G_CALLBACK(on_drag_drop), impl.get());
  g_signal_connect(impl->view, "drag-data-received", G_CALLBACK(on_drag_data_received), impl.get());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl->window = window;
  const std::string title(config.title);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  // Kept here as well as given to GTK, because the hints below and a later set_resizable work from
  // these fields.
  impl->width = static_cast<int>(config.width);
  impl->height = static_cast<int>(config.height);
  impl->resizable = config.resizable;
  apply_size_hints(*impl);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top ? TRUE : FALSE);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    // The visual has to be chosen before the window is realised. A screen without an alpha visual
    // keeps the default one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual != nullptr) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
  }
  // The window takes the view's floating reference and owns it from here on.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl->view));
  gtk_widget_show(GTK_WIDGET(impl->view));  // the window itself stays hidden
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), impl.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), impl.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), impl.get());

  return std::shared_ptr<GtkMainWindow>(new GtkMainWindow(std::move(impl)));
}

void GtkMainWindow::load(const std::string& url) {
  // Waits until the load has been handed to WebKit, not until the page is there; on_page_load
  // reports that.
  run_on_main([this, url] { webkit_web_view_load_uri(impl_->view, url.c_str()); });
}

// Hands the script to the page without waiting for it to run. Success means WebKit received it; an
// exception thrown by the script is not reported here, as no callback is given. Use the overload
// with `done` to learn the outcome.
std::expected<void, std::string> GtkMainWindow::evaluate_script(std::string script) {
  return run_on_main([this, &script]() -> std::expected<void, std::string> {
    if (impl_->view == nullptr) return std::unexpected(std::string("webview-missing"));
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

namespace {

struct ScriptAnswer {
  std::function<void(std::expected<void, std::string>)> done;
};

// Ends an evaluation started with a ScriptAnswer. The unique_ptr takes back the object allocated
// for the call, so both ways out free it. The script's value is dropped: `done` gets success or
// the error text.
void on_script_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptAnswer> answer(static_cast<ScriptAnswer*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    std::string text = error->message != nullptr ? error->message : "script evaluation failed";
    g_error_free(error);
    answer->done(std::unexpected(std::move(text)));
    return;
  }
  answer->done({});
}

}  // namespace

// Returns at once and calls `done` on the main thread, either when the evaluation ends or straight
// away if there is no view.
void GtkMainWindow::evaluate_script(std::string script, ScriptDone done) {
  post_to_main([this, script = std::move(script), done = std::move(done)]() mutable {
    if (impl_->view == nullptr) {
      done(std::unexpected(std::string("webview-missing")));
      return;
    }
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, on_script_finished, new ScriptAnswer{std::move(done)});
  });
}

void GtkMainWindow::when_webview_ready(std::function<void(std::expected<void, std::string>)> ready) {
  // create returns a window whose view already exists, so there is nothing to wait for. The
  // callback is still posted, so it does not run inside this call.
  post_to_main([ready = std::move(ready)] { ready({}); });
}

// Applies the settings on the calling thread, so call it on the main thread. Developer extras
// follow the option, while automatic window opening and console output to stdout are turned off.
std::expected<void, std::string> GtkMainWindow::harden() {
  WebKitSettings* settings = webkit_web_view_get_settings(impl_->view);
  const gboolean extras = impl_->options.developer_extras ? TRUE : FALSE;
  webkit_settings_set_enable_developer_extras(settings, extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  // Read back: a setting that did not take leaves the view unfenced.
  if (webkit_settings_get_enable_developer_extras(settings) != extras) {
    return std::unexpected(std::string("developer extras setting did not take effect"));
  }
  if (webkit_settings_get_javascript_can_open_windows_automatically(settings) != FALSE) {
    return std::unexpected(std::string("window opening setting did not take effect"));
  }
  return {};
}

std::expected<void, std::string> GtkMainWindow::unminimize() {
  return on_window(*impl_, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

std::expected<void, std::string> GtkMainWindow::show() {
  return on_window(*impl_, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

std::expected<void, std::string> GtkMainWindow::hide() {
  return on_window(*impl_, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

std::expected<void, std::string> GtkMainWindow::minimize() {
  return on_window(*impl_, [](GtkWindow* w) { gtk_window_iconify(w); });
}

std::expected<void, std::string> GtkMainWindow::set_focus() {
  // Present raises the window and asks for focus, and also shows it if it is hidden.
  return on_window(*impl_, [](GtkWindow* w) { gtk_window_present(w); });
}

std::expected<bool, std::string> GtkMainWindow::is_focused() {
  return run_on_main([this]() -> std::expected<bool, std::string> {
    if (impl_->window == nullptr) return std::unexpected(std::string("window-missing"));
    return gtk_window_is_active(GTK_WINDOW(impl_->window)) != FALSE;
  });
}

std::expected<void, std::string> GtkMainWindow::set_title(std::string_view title) {
  // A string_view need not end in a null character, which GTK expects, so the text is copied
  // first.
  const std::string text(title);
  return on_window(*impl_, [text](GtkWindow* w) { gtk_window_set_title(w, text.c_str()); });
}

std::expected<void, std::string> GtkMainWindow::request_user_attention() {
  return on_window(*impl_, [](GtkWindow* w) { gtk_window_set_urgency_hint(w, TRUE); });
}

std::expected<bool, std::string> GtkMainWindow::is_maximized() {
  return run_on_main([this]() -> std::expected<bool, std::string> {
    return gtk_window_is_maximized(GTK_WINDOW(impl_->window)) != FALSE;
  });
}

std::expected<void, std::string> GtkMainWindow::unmaximize() {
  return on_window(*impl_, [](GtkWindow* w) { gtk_window_unmaximize(w); });
}

std::expected<double, std::string> GtkMainWindow::scale_factor() {
  return run_on_main([this]() -> std::expected<double, std::string> {
    return static_cast<double>(widget_scale(impl_->window));
  });
}

std::expected<PhysicalPosition, std::string> GtkMainWindow::outer_position() {
  return run_on_main([this]() -> std::expected<PhysicalPosition, std::string> {
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(impl_->window), &x, &y);
    const int scale = widget_scale(impl_->window);
    // GTK gives logical coordinates: (100, 50) at scale 2 is returned as (200, 100).
    return PhysicalPosition{x * scale, y * scale};
  });
}

std::expected<PhysicalSize, std::string> GtkMainWindow::outer_size() {
  return run_on_main([this]() -> std::expected<PhysicalSize, std::string> {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(impl_->window), &width, &height);
    const int scale = widget_scale(impl_->window);
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * scale)),
                        static_cast<std::uint32_t>(std::max(0, height * scale))};
  });
}

std::expected<std::optional<WorkArea>, std::string> GtkMainWindow::current_monitor_work_area() {
  return run_on_main([this]() -> std::expected<std::optional<WorkArea>, std::string> {
    GdkWindow* native = gtk_widget_get_window(impl_->window);
    // Before the window is realised there is no native window to locate. This is a success with an
    // empty value, not an error.
    if (native == nullptr) return std::optional<WorkArea>();
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
    if (monitor == nullptr) return std::optional<WorkArea>();
    return std::optional<WorkArea>(work_area_of(monitor));
  });
}

std::expected<std::optional<WorkArea>, std::string> GtkMainWindow::primary_monitor_work_area() {
  return run_on_main([this]() -> std::expected<std::optional<WorkArea>, std::string> {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(impl_->window));
    // A display need not name a primary monitor; Wayland sessions commonly do not. Callers must
    // handle the empty value.
    if (monitor == nullptr) return std::optional<WorkArea>();
    return std::optional<WorkArea>(work_area_of(monitor));
  });
}

std::expected<void, std::string> GtkMainWindow::set_shadow(bool) {
  // An undecorated GTK window draws no shadow of its own either way.
  return {};
}

std::expected<void, std::string> GtkMainWindow::set_resizable(bool resizable) {
  return on_window(*impl_, [this, resizable](GtkWindow* w) {
    // A fixed window takes the size its content asks for, so the view asks
    // for the current size; a resizable one leaves sizing to the user and
    // the minimum-size hint.
    impl_->resizable = resizable;
    apply_size_hints(*impl_);
    gtk_window_resize(w, impl_->width, impl_->height);
  });
}

// Rounds to whole logical pixels before the check, so 799.6 becomes 800 and 0.4 becomes 0, which
// is refused. A refused size leaves the stored one unchanged.
std::expected<void, std::string> GtkMainWindow::set_size(LogicalSize size) {
  const int width = static_cast<int>(std::lround(size.width));
  const int height = static_cast<int>(std::lround(size.height));
  if (width <= 0 || height <= 0) return std::unexpected(std::string("size must be positive"));
  return on_window(*impl_, [this, width, height](GtkWindow* w) {
    impl_->width = width;
    impl_->height = height;
    // Hints come before the resize: a fixed window still has its old size as the maximum and would
    // be held to it.
    apply_size_hints(*impl_);
    gtk_window_resize(w, width, height);
  });
}

// Stores the minimum even while the window is fixed. apply_size_hints passes it over then and uses
// it once the window is resizable again. An empty size removes the minimum.
std::expected<void, std::string> GtkMainWindow::set_min_size(std::optional<LogicalSize> size) {
  return on_window(*impl_, [this, size](GtkWindow*) {
    if (size) {
      impl_->min_size = std::pair(static_cast<int>(std::lround(size->width)),
                                  static_cast<int>(std::lround(size->height)));
    } else {
      impl_->min_size.reset();
    }
    apply_size_hints(*impl_);
  });
}

std::expected<void, std::string> GtkMainWindow::set_position(PhysicalPosition position) {
  return on_window(*impl_, [this, position](GtkWindow* w) {
    const int scale = widget_scale(impl_->window);
    // Integer division drops the remainder, so x = 101 at scale 2 moves the window to logical 50,
    // which reads back as 100.
    gtk_window_move(w, position.x / scale, position.y / scale);
  });
}

void GtkMainWindow::toggle_maximize() {
  (void)on_window(*impl_, [](GtkWindow* w) {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  });
}

// Passes the move to the window manager, starting at the pointer's current position, as if button
// 1 had been pressed on a title bar. Without a pointer device nothing happens.
void GtkMainWindow::start_dragging() {
  (void)on_window(*impl_, [](GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
  });
}

// Takes the same route as the close button: it calls on_close_requested and leaves the decision to
// that callback. Posting means the callback runs after this call's own task, even on the main
// thread.
void GtkMainWindow::request_close() {
  post_to_main([impl = impl_.get()] {
    if (impl->options.on_close_requested) impl->options.on_close_requested();
  });
}

std::string GtkMainWindow::page_url() {
  return run_on_main([this] {
    const char* uri = impl_->view != nullptr ? webkit_web_view_get_uri(impl_->view) : nullptr;
    // Copied on the main thread because the pointer belongs to WebKit and can change with the next
    // navigation. Without a view or an address the result is empty.
    return std::string(uri != nullptr ? uri : "");
  });
}

// The pointer is borrowed: the window stays owned by this object, and callers must not destroy it.
GtkWidget* GtkMainWindow::toplevel() const { return impl_->window; }

}  // namespace tvq::platform::gtk

namespace tvq::platform {

std::expected<std::shared_ptr<MainWindow>, std::string> create_main_window(const WindowConfig& config,
                                                                           WebViewOptions options) {
  auto window = gtk::GtkMainWindow::create(config, std::move(options));
  if (!window) return std::unexpected(window.error());
  // Moves the shared ownership into the interface type, so callers need no GTK types.
  return std::shared_ptr<MainWindow>(std::move(*window));
}

}  // namespace tvq::platform
