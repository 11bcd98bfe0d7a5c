#include "platform/gtk/gtk_shell_services.h"

#include <gtk/gtk.h>

#include <string>

#include "platform/gtk/gtk_app.h"

namespace tvq::platform::gtk {
namespace {

// Event names are ASCII constants of ours; quoting keeps them inert anyway.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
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
  std::unique_ptr<DialogAnswer> answer(static_cast<DialogAnswer*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  answer->on_answer(response == 0);
}

}  // namespace

std::expected<void, std::string> GtkScriptEvaluator::evaluate_in_main_webview(
    std::string_view script) {
  return window_->evaluate_script(std::string(script));
}

void GtkScriptEvaluator::evaluate_in_main_webview(std::string_view script, ScriptDone done) {
  window_->evaluate_script(std::string(script), std::move(done));
}

namespace {

std::string emit_script(std::string_view event, std::string_view payload_json) {
  std::string script = "window.__TVQ_EMIT__ && window.__TVQ_EMIT__(";
  script += quoted(event);
  script += ", ";
  script += payload_json.empty() ? std::string_view("null") : payload_json;
  // The listeners' own value is of no interest and need not be one the
  // toolkit can hand back.
  script += "); undefined;";
  return script;
}

}  // namespace

std::expected<void, std::string> GtkEventEmitter::emit(std::string_view event,
                                                       std::string_view payload_json) {
  return window_->evaluate_script(emit_script(event, payload_json));
}

void GtkEventEmitter::emit(std::string_view event, std::string_view payload_json, ScriptDone done) {
  window_->evaluate_script(emit_script(event, payload_json), std::move(done));
}

void GtkMessageDialogs::show(MessageDialog dialog, std::function<void(bool)> on_answer) {
  post([dialog = std::move(dialog), on_answer = std::move(on_answer)]() mutable {
    // Modal to the main window when there is one, so it stays above it and
    // the page cannot be used behind the question.
    GtkWindow* parent = nullptr;
    GtkDialogFlags flags = GTK_DIALOG_DESTROY_WITH_PARENT;
    if (const auto* main = dynamic_cast<const GtkMainWindow*>(dialog.owner.get());
        main != nullptr && main->toplevel() != nullptr) {
      parent = GTK_WINDOW(main->toplevel());
      flags = static_cast<GtkDialogFlags>(flags | GTK_DIALOG_MODAL);
    }
    GtkWidget* widget = gtk_message_dialog_new(parent, flags, message_type(dialog.kind), GTK_BUTTONS_NONE, "%s",
                                               dialog.message.c_str());
    if (widget == nullptr) {
      on_answer(false);
      return;
    }
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(), static_cast<gint>(i));
    }
    // As with the other platforms' message boxes, the first button is the
    // default one.
    if (!dialog.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
    g_signal_connect(widget, "response", G_CALLBACK(on_dialog_response),
                     new DialogAnswer{std::move(on_answer)});
    gtk_widget_show(widget);
  });
}

void GtkAppExit::exit(int code) { request_exit(code); }

}  // namespace tvq::platform::gtk
