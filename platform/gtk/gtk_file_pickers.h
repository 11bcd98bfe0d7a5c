#pragma once
// Open-file and pick-folder dialogs on GTK: a native file chooser (the
// desktop portal when GTK uses one), shown without a nested main loop and
// modal to the main window.

#include <memory>

#include "platform/file_pickers.h"
#include "platform/gtk/gtk_main_window.h"

namespace tvq::platform::gtk {

class GtkFilePickers final : public FilePickers {
 public:
  // `owner` may be null: the dialog then has no parent.
  explicit GtkFilePickers(std::shared_ptr<GtkMainWindow> owner) : owner_(std::move(owner)) {}
  // Safe from any thread; the answer comes on the main thread.
  void pick(PickRequest request, PickAnswer answer) override;

 private:
  std::shared_ptr<GtkMainWindow> owner_;
};

}  // namespace tvq::platform::gtk
