#pragma once
// Tests never touch the real user: a Sandbox points HOME, the XDG folders,
// their Windows twins (USERPROFILE, APPDATA, LOCALAPPDATA) and CODEX_HOME at a
// fresh temporary folder, clears the proxy variables, and puts everything
// back when it ends. Use it before any thread starts.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvq::testing {

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the process ends (if the test has not removed it).
std::filesystem::path make_temp_dir(const std::string& prefix = "tvq-test");

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data_home() const { return root_ / "home" / ".local" / "share"; }
  std::filesystem::path codex_home() const { return root_ / "home" / ".codex"; }
  std::filesystem::path runtime_dir() const { return root_ / "run"; }
  std::filesystem::path roaming_app_data() const { return home() / "AppData" / "Roaming"; }
  std::filesystem::path local_app_data() const { return home() / "AppData" / "Local"; }
  // Where the manager keeps its data in this sandbox on this platform
  // (testing/<platform>/manager_data_*.cpp).
  std::filesystem::path manager_data() const;

  // Sets a variable for the rest of the sandbox's life (restored at the end).
  void set_env(const std::string& name, const std::optional<std::string>& value);
  // Points the system's temporary folder at `folder` (TMPDIR; TMP and TEMP on
  // Windows) for the rest of the sandbox's life.
  void set_temp_folder(const std::filesystem::path& folder);

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes `text` to `path`, creating its folder.
void write_file(const std::filesystem::path& path, std::string_view text);
// Reads a whole file; empty when it does not exist.
std::string read_file(const std::filesystem::path& path);
// The lines of a file another process appends to, once there are at least
// `count` (what there is when the safety net of testing/deadlines.h ends).
std::vector<std::string> wait_for_lines(const std::filesystem::path& path, std::size_t count);

}  // namespace tvq::testing
