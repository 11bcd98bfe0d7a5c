#pragma once
// Native open-file and pick-folder dialogs. They never block the caller:
// the dialog runs on the toolkit's main loop and its answer arrives through
// a one-shot callback, so the thread that asked can wait for it (or not)
// without the main loop ever stopping.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tvq::platform {

enum class PickKind { OpenFile, Folder };

struct PickFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
  bool operator==(const PickFilter&) const = default;
};

// Every option not listed keeps the toolkit's default. The dialog is modal
// to the main window when there is one.
struct PickRequest {
  PickKind kind = PickKind::OpenFile;
  std::string title;
  std::vector<PickFilter> filters;
  std::optional<std::filesystem::path> starting_folder;
  bool operator==(const PickRequest&) const = default;
};

// An entry the toolkit can only name by URL (a remote or virtual location).
struct PickedUrl {
  std::string url;
  bool operator==(const PickedUrl&) const = default;
};

using PickedEntry = std::variant<std::filesystem::path, PickedUrl>;

// Nothing: the user cancelled, or the dialog could not be shown.
using PickResult = std::optional<PickedEntry>;

// The answer path of one dialog. It answers at most once: a second answer is
// dropped, and one that is destroyed (or whose dialog is torn down) without
// having answered answers nothing, so a waiter is never stranded.
class PickAnswer {
 public:
  using Callback = std::function<void(PickResult)>;

  PickAnswer() = default;
  explicit PickAnswer(Callback callback) : callback_(std::move(callback)) {}
  PickAnswer(PickAnswer&& other) noexcept : callback_(std::exchange(other.callback_, nullptr)) {}
  PickAnswer& operator=(PickAnswer&& other) noexcept;
  PickAnswer(const PickAnswer&) = delete;
  PickAnswer& operator=(const PickAnswer&) = delete;
  ~PickAnswer();

  void answer(PickResult result);
  bool answered() const { return !callback_; }

 private:
  Callback callback_;
};

class FilePickers {
 public:
  virtual ~FilePickers() = default;
  // Returns at once; `answer` is answered exactly once, on any thread (the
  // toolkit's main thread on GTK). It must not block.
  virtual void pick(PickRequest request, PickAnswer answer) = 0;
};

// The picker of a shell without dialogs: every pick answers nothing.
FilePickers& no_file_pickers();

}  // namespace tvq::platform
