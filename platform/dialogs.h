#pragma once
// Native message dialogs: the non-blocking ones with custom button
// captions, and the blocking error box of a start that cannot go on.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"

namespace tvq::platform {

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  MessageKind kind = MessageKind::Info;
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // in order; the first is the accepting one
  std::shared_ptr<Window> owner;     // null: no owner
};

class MessageDialogs {
 public:
  virtual ~MessageDialogs() = default;
  // Returns at once. `on_answer` runs exactly once, on any thread, with true
  // only when the first button was chosen; a dialog that could not be shown
  // answers false, so callers waiting on an answer are never stranded.
  virtual void show(MessageDialog dialog, std::function<void(bool first_button)> on_answer) = 0;
};

// The toolkit's message dialogs.
std::unique_ptr<MessageDialogs> system_message_dialogs();

// An error box without an owner and with one OK button, shown on the main
// thread; returns once the user has closed it.
void show_error_box(const std::string& title, const std::string& text);

}  // namespace tvq::platform
