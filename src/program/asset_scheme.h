#pragma once
// Answers the app scheme's requests from the embedded front end.

#include <string_view>

#include "platform/gtk/gtk_main_window.h"

namespace tvq {

platform::gtk::SchemeResponse serve_app_scheme(std::string_view path);

}  // namespace tvq
