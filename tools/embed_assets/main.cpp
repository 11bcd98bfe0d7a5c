// tvq_embed_assets [--codec br|zlib] <front-end output folder> <generated .cpp>
// Turns the front end's build output into the program's embedded asset
// table. The output is rewritten only when its text changes, so an identical
// front-end rebuild compiles nothing anew.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/std.h>

#include "tools/embed_assets/lib/bundle.h"
#include "tools/embed_assets/lib/emit_cpp.h"

namespace fs = std::filesystem;

namespace {

std::string read_or_empty(const fs::path& file) {
  // A missing file leaves the stream unopened and reads as empty, so a first run sees a difference
  // and writes.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_replacing(const fs::path& file, const std::string& text) {
  std::error_code ec;
  // An error here goes unchecked: if the folder is really absent, opening the temporary file fails
  // instead, and a bare file name has no parent to create.
  fs::create_directories(file.parent_path(), ec);
  // The text goes to a sibling file first, so a failed write leaves the old output untouched and
  // the rename stays within one folder.
  const fs::path temp = file.string() + ".tmp";
  {
    // The enclosing block closes the stream before the rename, which Windows can refuse for an
    // open file.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered bytes may fail only once they are flushed, so the check has to follow.
    out.flush();
    if (!out) return false;
  }
  fs::rename(temp, file, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto codec = tvq::embed::Codec::brotli;
  // The option is recognised only in first place with both paths after it; removing it and its
  // value shrinks four arguments to the two expected below.
  if (args.size() == 4 && args[0] == "--codec") {
    const auto named = tvq::embed::codec_named(args[1]);
    if (!named) {
      fmt::print(stderr, "tvq_embed_assets: unknown codec {}\n", args[1]);
      // Exit status 2 means a wrong command line, 1 a failed run.
      return 2;
    }
    codec = *named;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) {
    fmt::print(stderr, "usage: tvq_embed_assets [--codec br|zlib] <front-end output folder> <generated .cpp>\n");
    return 2;
  }
  const fs::path dist = args[0];
  const fs::path output = args[1];

  auto bundle = tvq::embed::bundle_folder(dist, codec);
  if (!bundle) {
    fmt::print(stderr, "tvq_embed_assets: {}\n", bundle.error());
    return 1;
  }
  const std::string text = tvq::embed::emit_cpp(*bundle);
  if (read_or_empty(output) != text && !write_replacing(output, text)) {
    fmt::print(stderr, "tvq_embed_assets: cannot write {}\n", output);
    return 1;
  }

  std::size_t plain = 0, stored = 0;
  for (const auto& file : bundle->files) {
    plain += file.plain.size();
    stored += file.stored.size();
  }
  // The hash count covers the script modules and leaves out the pages' inline scripts.
  fmt::print("tvq_embed_assets: {} files, {} bytes stored as {} with {} ({} script hashes)\n",
             bundle->files.size(), plain, stored, tvq::embed::codec_name(codec), bundle->script_hashes.size());
  return 0;
}
