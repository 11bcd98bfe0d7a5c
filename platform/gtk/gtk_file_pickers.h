#pragma once
// Open-file and pick-folder dialogs on GTK: a native file chooser (the
// desktop portal when GTK uses one), shown without a nested main loop and
// modal to the main window.

#include <functional>
#include <memory>

#include "platform/file_pickers.h"
#include "platform/main_window.h"

namespace tvq::platform::gtk {

class GtkFilePickers final : public FilePickers {
 public:
  // `owner` (which may be empty, or answer null) names the dialog's parent.
  explicit GtkFilePickers(std::function<std::shared_ptr<MainWindow>()> owner) : owner_(std::move(owner)) {}
  // Safe from any thread; the answer comes on the main thread.
  void pick(PickRequest request, PickAnswer answer) override;

 private:
  std::function<std::shared_ptr<MainWindow>()> owner_;
};

}  // namespace tvq::platform::gtk
