// Open-file and pick-folder dialogs on Windows: the shell's common item
// dialog (IFileOpenDialog), owned by the main window, shown on the main
// thread, whose loop goes on serving posted work while it is open.

#include <windows.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "logging/log.h"
#include "platform/main_loop.h"
#include "platform/main_window.h"
#include "platform/win32/main_window_win32.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform {
namespace {

// Owns one COM reference and releases it at the end of the scope, so early returns need no
// cleanup. out() is for calls that store an already counted pointer; it does not release one held
// before, so use it once per object.
template <class T>
struct Released {
  T* pointer = nullptr;
  ~Released() {
    if (pointer != nullptr) pointer->Release();
  }
  T** out() { return &pointer; }
  T* operator->() const { return pointer; }
};

void warn(std::string_view what, HRESULT hr) {
  TVQ_WARN(log::window_library_target, "file dialog {} failed: {}", what, win32::error_text(static_cast<DWORD>(hr)));
}

// "*.msix;*.MSIX" is not needed: the dialog matches without regard to case.
std::wstring patterns(const PickFilter& filter) {
  // Extensions "msix" and "appx" give "*.msix;*.appx"; the separator goes in only once there is
  // something before it.
  std::wstring out;
  for (const auto& extension : filter.extensions) {
    if (!out.empty()) out += L';';
    out += L"*." + win32::to_utf16(extension).value_or(L"");
  }
  return out;
}

// Prefers a file system path and falls back to a URL for an item that has none. The shell
// allocates each name, so it is copied first and then freed with CoTaskMemFree.
PickResult chosen(IFileOpenDialog& dialog) {
  Released<IShellItem> item;
  if (FAILED(dialog.GetResult(item.out()))) return std::nullopt;
  PWSTR name = nullptr;
  if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) {
    std::filesystem::path path(name);
    CoTaskMemFree(name);
    return path;
  }
  if (SUCCEEDED(item->GetDisplayName(SIGDN_URL, &name))) {
    auto url = win32::to_utf8(name);
    CoTaskMemFree(name);
    if (url) return PickedUrl{*url};
  }
  return std::nullopt;
}

// Blocks until the user closes the dialog. A cancelled dialog and a failed one both come back as
// no choice; creation and show failures are also logged.
PickResult show_dialog(HWND owner, const PickRequest& request) {
  Released<IFileOpenDialog> dialog;
  if (const HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                          reinterpret_cast<void**>(dialog.out()));
      FAILED(hr)) {
    warn("creation", hr);
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Added to the options the dialog already has, so its defaults stay. FOS_NOCHANGEDIR keeps
  // browsing from changing the process's current folder, on which relative paths depend.
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  options |= request.kind == PickKind::Folder ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
  dialog->SetOptions(options);
  if (auto title = win32::to_utf16(request.title)) dialog->SetTitle(title->c_str());

  std::vector<std::wstring> names;
  std::vector<std::wstring> specs;
  for (const auto& filter : request.filters) {
    names.push_back(win32::to_utf16(filter.name).value_or(L""));
    specs.push_back(patterns(filter));
  }
  // These entries hold bare pointers into names and specs. They are built only after both vectors
  // are full, since growth could move the strings and leave the pointers dangling.
  std::vector<COMDLG_FILTERSPEC> types;
  for (std::size_t i = 0; i < names.size(); ++i) types.push_back({names[i].c_str(), specs[i].c_str()});
  if (!types.empty()) dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());

  if (request.starting_folder) {
    Released<IShellItem> folder;
    // A starting folder that cannot be resolved is passed over, and the dialog opens where it
    // would have without one.
    if (SUCCEEDED(SHCreateItemFromParsingName(request.starting_folder->c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(folder.out())))) {
      dialog->SetFolder(folder.pointer);
    }
  }
  const HRESULT shown = dialog->Show(owner);
  // Cancelling arrives as a failed HRESULT, so it must be sorted out before the FAILED check or
  // each cancel would be logged as an error.
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  if (FAILED(shown)) {
    warn("show", shown);
    return std::nullopt;
  }
  return chosen(*dialog.pointer);
}

class ShellFilePickers final : public FilePickers {
 public:
  explicit ShellFilePickers(std::function<std::shared_ptr<MainWindow>()> owner) : owner_(std::move(owner)) {}

  // Only posts the work; the answer is given on the main thread once the dialog has closed.
  void pick(PickRequest request, PickAnswer answer) override {
    // Shared: a posted task must be copyable, the answer is not.
    auto pending = std::make_shared<PickAnswer>(std::move(answer));
    // The task takes its own copy of owner_, so it does not depend on this object still being
    // there when it runs.
    post_to_main([owner = owner_, request = std::move(request), pending] {
      // The owner is asked for when the task runs, not when pick was called, and the shared
      // pointer keeps that window object alive while the dialog is open.
      const std::shared_ptr<Window> window = owner ? owner() : nullptr;
      pending->answer(show_dialog(win32::owner_handle(window), request));
    });
  }

 private:
  std::function<std::shared_ptr<MainWindow>()> owner_;
};

}  // namespace

std::unique_ptr<FilePickers> main_window_file_pickers(std::function<std::shared_ptr<MainWindow>()> owner) {
  return std::make_unique<ShellFilePickers>(std::move(owner));
}

}  // namespace tvq::platform
