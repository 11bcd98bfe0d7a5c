/*
 * Filters a process's arguments by looking for a colon at the scheme's length and then comparing
 * the letters before it without case; matches are copied unchanged.
 */
#include "src/app/shell/deep_links.h"

#include <cctype>

namespace tvq::app {

std::vector<std::string> deep_link_urls(const std::vector<std::string>& args,
                                        std::string_view scheme) {
  std::vector<std::string> urls;
  for (const auto& arg : args) {
    // A bare "scheme:" carries nothing to act on.
    if (arg.size() <= scheme.size() + 1 || arg[scheme.size()] != ':') continue;
    // The size test above keeps both indexes in range here.
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(arg[i])) ==
             std::tolower(static_cast<unsigned char>(scheme[i]));
    }
    if (same) urls.push_back(arg);
  }
  return urls;
}

}  // namespace tvq::app
