#pragma once
// What a kill at each stop point of one run leaves, without a run per point:
// a driver started with TVQ_DRIVER_HOLD_AT_EACH waits at every point it
// reaches while the test copies the folder that run writes in. A SIGKILL
// changes nothing on disk, so that copy is what the next start would find
// had the driver been killed there; the crash tests put each copy back in
// turn and start a fresh driver on it. The cost of a suite is then one run
// plus one recovery per point instead of a whole run per point.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "testing/sandbox.h"

namespace tvq::test {

class KillSnapshots {
 public:
  // `folder`: everything the run writes (the sandbox).
  explicit KillSnapshots(std::filesystem::path folder)
      : folder_(std::move(folder)), store_(tvq::testing::make_temp_dir("tvq-kill")) {}
  ~KillSnapshots() {
    std::error_code ec;
    std::filesystem::remove_all(store_, ec);
  }
  KillSnapshots(const KillSnapshots&) = delete;
  KillSnapshots& operator=(const KillSnapshots&) = delete;

  // Copies the folder as it is now, as the state a kill at `point` leaves.
  void take(const std::string& point) {
    const auto copy = store_ / std::to_string(points_.size());
    std::filesystem::create_directories(copy);
    copy_content(folder_, copy);
    points_.push_back(point);
  }

  // The points taken, in the order the run reached them.
  const std::vector<std::string>& points() const { return points_; }

  // Puts the folder back as it was at `point`: everything written since goes.
  void restore(const std::string& point) const {
    const auto at = std::find(points_.begin(), points_.end(), point);
    ASSERT_NE(at, points_.end()) << point;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      std::filesystem::remove_all(entry.path(), ec);
      ASSERT_FALSE(ec) << entry.path() << ": " << ec.message();
    }
    copy_content(store_ / std::to_string(at - points_.begin()), folder_);
  }

 private:
  // Files, folders and links; sockets and pipes are no state a start reads.
  static void copy_content(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const fs::path target = to / fs::relative(it->path(), from);
      const auto status = it->symlink_status(ec);
      std::error_code copied;
      if (fs::is_symlink(status)) {
        fs::copy_symlink(it->path(), target, copied);
      } else if (fs::is_directory(status)) {
        fs::create_directory(target, it->path(), copied);
      } else if (fs::is_regular_file(status)) {
        // A file a child still writes (a download) is copied as far as it
        // has come: what a kill of both would leave.
        fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, copied);
      }
      // A file gone between the listing and the copy was not there to keep.
      if (copied && copied != std::errc::no_such_file_or_directory) {
        ADD_FAILURE() << "copying " << it->path() << ": " << copied.message();
      }
    }
    if (ec) ADD_FAILURE() << "listing " << from << ": " << ec.message();
  }

  std::filesystem::path folder_;
  std::filesystem::path store_;
  std::vector<std::string> points_;
};

}  // namespace tvq::test
