/*
 * Shows a native file or folder chooser and delivers one result through a PickAnswer. pick hops to
 * the main thread, looks up the parent window there and calls show_chooser, which returns while
 * the dialog is still open. The answer then lives on the chooser object under answer_key, where
 * on_response finds it when the user is done. Destroying the chooser also frees the answer, so the
 * dialog's lifetime decides the answer's.
 */
#include "platform/gtk/gtk_file_pickers.h"

#include <gtk/gtk.h>

#include <cctype>
#include <string>
#include <utility>

#include "logging/log.h"
#include "platform/gtk/gtk_main_window.h"
#include "platform/main_loop.h"
#include "platform/path_text.h"

namespace tvq::platform::gtk {
namespace {

constexpr const char* answer_key = "tvq-pick-answer";

// GTK's patterns are case-sensitive; Windows and macOS dialogs are not, and
// "CODEX.MSIX" is the same package.
std::string extension_pattern(std::string_view extension) {
  // Letters become two-case brackets and other characters are copied: "msix" gives
  // "*.[mM][sS][iI][xX]" and "7z" gives "*.7[zZ]".
  std::string pattern = "*.";
  for (const char c : extension) {
    // The character functions are undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte) != 0) {
      pattern.push_back('[');
      pattern.push_back(static_cast<char>(std::tolower(byte)));
      pattern.push_back(static_cast<char>(std::toupper(byte)));
      pattern.push_back(']');
    } else {
      pattern.push_back(c);
    }
  }
  return pattern;
}

// Dropping the chooser's last reference drops the answer with it, which
// answers nothing if the dialog never did.
void drop_answer(gpointer data) { delete static_cast<PickAnswer*>(data); }

// Prefers a local path and falls back to the URI for an entry that has none, such as one on a
// remote mount. The result stays empty when the file offers neither.
PickResult chosen_entry(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return std::nullopt;
  PickResult result;
  if (char* path = g_file_get_path(file); path != nullptr) {
    result = path_from_utf8(path);
    g_free(path);
  } else if (char* uri = g_file_get_uri(file); uri != nullptr) {
    result = PickedUrl{uri};
    g_free(uri);
  }
  g_object_unref(file);
  return result;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer) {
  auto* answer = static_cast<PickAnswer*>(g_object_get_data(G_OBJECT(dialog), answer_key));
  if (answer != nullptr) {
    answer->answer(response == GTK_RESPONSE_ACCEPT ? chosen_entry(GTK_FILE_CHOOSER(dialog)) : std::nullopt);
  }
  // Destroy closes the dialog, and the unref gives up the reference taken at creation. The answer
  // is freed with the object, so it must have been used before this point.
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
}

void show_chooser(GtkWidget* owner, const PickRequest& request, PickAnswer answer) {
  const bool folder = request.kind == PickKind::Folder;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.c_str(), owner != nullptr ? GTK_WINDOW(owner) : nullptr,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  if (chooser == nullptr) {
    TVQ_WARN(log::window_library_target, "file dialog could not be created title={}", request.title);
    answer.answer(std::nullopt);
    return;
  }
  for (const auto& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    }
    // A new filter has a floating reference that the chooser takes over, so nothing is released
    // here.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtk_filter);
  }
  if (request.starting_folder) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path_to_utf8(*request.starting_folder).c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // Attached before the dialog is shown, because on_response has no other way to reach the answer.
  g_object_set_data_full(G_OBJECT(chooser), answer_key, new PickAnswer(std::move(answer)), drop_answer);
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void GtkFilePickers::pick(PickRequest request, PickAnswer answer) {
  // Shared: a posted task must be copyable, the answer is not.
  auto pending = std::make_shared<PickAnswer>(std::move(answer));
  post_to_main([owner = owner_, request = std::move(request), pending]() mutable {
    // The owner is asked when the task runs, not when pick was called. An empty owner, a null
    // window or another kind of MainWindow gives a dialog without a parent.
    const auto window = owner ? std::dynamic_pointer_cast<GtkMainWindow>(owner()) : nullptr;
    show_chooser(window != nullptr ? window->toplevel() : nullptr, request, std::move(*pending));
  });
}

}  // namespace tvq::platform::gtk

namespace tvq::platform {

std::unique_ptr<FilePickers> main_window_file_pickers(std::function<std::shared_ptr<MainWindow>()> owner) {
  return std::make_unique<gtk::GtkFilePickers>(std::move(owner));
}

}  // namespace tvq::platform
