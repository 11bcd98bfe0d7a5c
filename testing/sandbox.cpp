/*
 * Gives tests throwaway folders and an environment they can change and get back. Constructing a
 * Sandbox makes its root through make_temp_dir, which also registers the folder for removal at
 * process exit, then redirects variables through set_env. Each set_env call pushes the previous
 * value onto saved_, and the destructor replays that list before deleting the root. The file
 * helpers below stand apart from this state; wait_for_lines polls through read_file.
 */
#include "testing/sandbox.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/deadlines.h"
#include "testing/process.h"

namespace tvq::testing {
namespace fs = std::filesystem;

namespace {

const char* const proxy_variables[] = {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY",
                                       "https_proxy", "http_proxy", "all_proxy", "no_proxy"};

// The folders make_temp_dir made, removed when the test process ends: most
// tests let theirs be, and a run left hundreds in the shared temporary
// folder. A forked child that exits normally removes only its own.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders() {
    // A forked child inherits a copy of the list, so entries recorded under the parent's id are
    // skipped here.
    const auto self = process_id();
    for (const auto& [maker, folder] : folders_) {
      if (maker != self) continue;
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  }
  void add(const fs::path& folder) {
    const std::lock_guard lock(mutex_);
    folders_.emplace_back(process_id(), folder);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<unsigned long, fs::path>> folders_;
};

MadeFolders& made_folders() {
  static MadeFolders folders;
  return folders;
}

}  // namespace

fs::path make_temp_dir(const std::string& prefix) {
  std::random_device device;
  // The process id fills the bits above the low 32, so two processes get different seeds even if
  // the device hands both the same value.
  std::mt19937_64 random(device() ^ (static_cast<std::uint64_t>(process_id()) << 32));
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = fs::temp_directory_path() / (prefix + "-" + std::to_string(random()));
    std::error_code ec;
    // False without an error means the name already exists, so another is tried; a folder this
    // call did not create is never returned.
    if (fs::create_directory(path, ec)) {
      made_folders().add(path);
      return path;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

Sandbox::Sandbox() : root_(make_temp_dir("tvq-sandbox")) {
  fs::create_directories(home());
  fs::create_directories(runtime_dir());
  // Replaces whatever mode the umask left, since a runtime directory must be open to its owner
  // alone.
  fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);
  set_env("HOME", home().string());
  set_env("USERPROFILE", home().string());
  set_env("APPDATA", roaming_app_data().string());
  set_env("LOCALAPPDATA", local_app_data().string());
  set_env("XDG_DATA_HOME", data_home().string());
  set_env("XDG_CONFIG_HOME", (home() / ".config").string());
  set_env("XDG_CACHE_HOME", (home() / ".cache").string());
  set_env("XDG_STATE_HOME", (home() / ".local" / "state").string());
  set_env("XDG_RUNTIME_DIR", runtime_dir().string());
  set_env("CODEX_HOME", codex_home().string());
  // The root was made before this, under the caller's TMPDIR; later temporary folders no longer
  // follow that value.
  set_env("TMPDIR", std::nullopt);
  set_env("TVQ_PACKAGED_SMOKE_RUN", std::nullopt);
  set_env("TVQ_PACKAGED_SMOKE_DATA_DIR", std::nullopt);
  for (const char* name : proxy_variables) set_env(name, std::nullopt);
}

Sandbox::~Sandbox() {
  // Newest first matters when a name was set twice: A to B to C saved A, then B, so undoing
  // restores B and finally A.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set_process_env(it->first, it->second);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Sandbox::set_env(const std::string& name, const std::optional<std::string>& value) {
  // Must read the old value before the write; an unset variable is saved as such and unset again
  // later.
  saved_.emplace_back(name, process_env(name));
  set_process_env(name, value);
}

void Sandbox::set_temp_folder(const fs::path& folder) {
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) set_env(name, folder.string());
}

void write_file(const fs::path& path, std::string_view text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::string> wait_for_lines(const fs::path& path, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + total_safety_net;
  std::vector<std::string> lines;
  for (;;) {
    lines.clear();
    std::istringstream text(read_file(path));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // Tested after a read, so the file is read at least once, and the result may hold more or
    // fewer than `count` lines.
    if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tvq::testing
