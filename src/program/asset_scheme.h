#pragma once
// Answers the app scheme's requests from the embedded front end.

#include <string_view>

#include "platform/main_window.h"

namespace tvq {

platform::WebResponse serve_app_scheme(std::string_view path);

}  // namespace tvq
