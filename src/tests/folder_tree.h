#pragma once
// A folder's whole content as one comparable value, for tests that show a
// step left files as they were or copied them whole.

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "platform/path_text.h"
#include "testing/sandbox.h"

namespace tvq::test {

// Relative path -> bytes of every file under a folder (an empty folder
// inside as "<path>/"); empty for none.
using Tree = std::map<std::string, std::string>;

inline Tree tree_of(const std::filesystem::path& folder) {
  Tree tree;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return tree;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      tree[platform::path_to_utf8(std::filesystem::relative(it->path(), folder))] = tvq::testing::read_file(it->path());
    } else if (it->is_directory(ec) && std::filesystem::is_empty(it->path(), ec)) {
      tree[platform::path_to_utf8(std::filesystem::relative(it->path(), folder)) + "/"] = "";
    }
  }
  return tree;
}

}  // namespace tvq::test
