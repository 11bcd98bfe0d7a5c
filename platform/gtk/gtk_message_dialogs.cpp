// GTK message dialogs behind platform/dialogs.h.

#include <gtk/gtk.h>

#include <string>

#include "platform/dialogs.h"
#include "platform/gtk/gtk_main_window.h"
#include "platform/main_loop.h"

namespace tvq::platform {
namespace {

// A kind that matches none of the cases falls out of the switch and is shown as plain information.
GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info: return GTK_MESSAGE_INFO;
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_INFO;
}

// Carries the callback on the heap, because a GTK signal handler is given a single untyped pointer
// and runs long after show() has returned.
struct DialogAnswer {
  std::function<void(bool)> on_answer;
};

// Takes ownership of the DialogAnswer that show() allocated and frees it on return. The dialog is
// gone before the callback runs. Responses are button indexes, so 0 means the first button;
// closing the window sends a negative GTK response and therefore answers false.
void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogAnswer> answer(static_cast<DialogAnswer*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  answer->on_answer(response == 0);
}

class GtkMessageDialogs final : public MessageDialogs {
 public:
  void show(MessageDialog dialog, std::function<void(bool)> on_answer) override {
    post_to_main([dialog = std::move(dialog), on_answer = std::move(on_answer)]() mutable {
      // Modal to the main window when there is one, so it stays above it and
      // the page cannot be used behind the question.
      GtkWindow* parent = nullptr;
      GtkDialogFlags flags = GTK_DIALOG_DESTROY_WITH_PARENT;
      if (const auto* main = dynamic_cast<const gtk::GtkMainWindow*>(dialog.owner.get());
          main != nullptr && main->toplevel() != nullptr) {
        parent = GTK_WINDOW(main->toplevel());
        flags = static_cast<GtkDialogFlags>(flags | GTK_DIALOG_MODAL);
      }
      // The message goes in as an argument to "%s", so a percent sign in it is shown as it stands
      // and not read as a format.
      GtkWidget* widget = gtk_message_dialog_new(parent, flags, message_type(dialog.kind), GTK_BUTTONS_NONE, "%s",
                                                 dialog.message.c_str());
      if (widget == nullptr) {
        on_answer(false);
        return;
      }
      gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
      for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
        // With buttons {"Replace", "Keep"}, Replace responds 0 and answers true, while Keep
        // responds 1 and answers false.
        gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(), static_cast<gint>(i));
      }
      // As with the other platforms' message boxes, the first button is the
      // default one.
      if (!dialog.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
      // From here on_dialog_response owns the allocated answer.
      g_signal_connect(widget, "response", G_CALLBACK(on_dialog_response), new DialogAnswer{std::move(on_answer)});
      gtk_widget_show(widget);
    });
  }
};

}  // namespace

std::unique_ptr<MessageDialogs> system_message_dialogs() { return std::make_unique<GtkMessageDialogs>(); }

void show_error_box(const std::string& title, const std::string& text) {
  // The lambda borrows title and text by reference, so it has to finish before this function
  // returns.
  run_on_main([&] {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Runs a nested main loop until the user responds. It leaves the dialog alive, hence the
    // explicit destroy after it.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  });
}

}  // namespace tvq::platform
