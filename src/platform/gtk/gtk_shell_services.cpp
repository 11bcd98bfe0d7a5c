/*
 * Carries scripts, page events, message dialogs and the exit request from the shell to GTK. Events
 * become a JavaScript call evaluated in the window, while a dialog is built inside a posted
 * closure and reports back through its response signal. The callback travels with the dialog as a
 * heap object that the response handler takes over.
 */
#include "src/platform/gtk/gtk_shell_services.h"

#include <gtk/gtk.h>

#include <string>

#include "src/platform/gtk/gtk_app.h"

namespace tvq::platform::gtk {
namespace {

// Event names are ASCII constants of ours; quoting keeps them inert anyway.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    // Control characters are dropped. The cast matters where char is signed: a UTF-8 byte such as
    // 0xC3 would otherwise be negative and be dropped too.
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  out.push_back('"');
  return out;
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info: return GTK_MESSAGE_INFO;
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_INFO;
}

struct DialogAnswer {
  std::function<void(bool)> on_answer;
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  // Takes ownership of the object allocated in show, so it is freed after the answer.
  std::unique_ptr<DialogAnswer> answer(static_cast<DialogAnswer*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Response ids are the button indexes given in show, so only the first button answers true.
  // Closing the window gives a negative GTK id and answers false.
  answer->on_answer(response == 0);
}

}  // namespace

std::expected<void, std::string> GtkScriptEvaluator::evaluate_in_main_webview(
    std::string_view script) {
  return window_->evaluate_script(std::string(script));
}

std::expected<void, std::string> GtkEventEmitter::emit(std::string_view event,
                                                       std::string_view payload_json) {
  // The guard makes the script do nothing while the page has not defined the receiver.
  std::string script = "window.__TVQ_EMIT__ && window.__TVQ_EMIT__(";
  script += quoted(event);
  script += ", ";
  // The payload is inserted unquoted, so it must already be valid JSON; an empty one becomes null.
  script += payload_json.empty() ? std::string_view("null") : payload_json;
  script += ");";
  return window_->evaluate_script(std::move(script));
}

void GtkMessageDialogs::show(MessageDialog dialog, std::function<void(bool)> on_answer) {
  post([dialog = std::move(dialog), on_answer = std::move(on_answer)]() mutable {
    // The "%s" format keeps percent signs in the message from being read as conversions.
    GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               message_type(dialog.kind), GTK_BUTTONS_NONE, "%s",
                                               dialog.message.c_str());
    if (widget == nullptr) {
      on_answer(false);
      return;
    }
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(), static_cast<gint>(i));
    }
    g_signal_connect(widget, "response", G_CALLBACK(on_dialog_response),
                     new DialogAnswer{std::move(on_answer)});
    gtk_widget_show(widget);
  });
}

void GtkAppExit::exit(int code) { request_exit(code); }

}  // namespace tvq::platform::gtk
