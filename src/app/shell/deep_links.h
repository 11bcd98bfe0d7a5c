#pragma once
// Links of the program's own scheme found in a process's arguments.

#include <string>
#include <string_view>
#include <vector>

namespace tvq::app {

// The arguments that are URLs of `scheme` ("zorvcodex:..."), in order. The
// scheme is compared without regard to case, as URL schemes are.
std::vector<std::string> deep_link_urls(const std::vector<std::string>& args,
                                        std::string_view scheme);

}  // namespace tvq::app
