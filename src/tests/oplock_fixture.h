#pragma once
// An operation lock on a fresh lock file with a clock the test moves.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "src/app/core/oplock.h"
#include "testing/sandbox.h"

namespace tvq::testing {

class ManualClock {
 public:
  // 2026-01-01T00:00:00Z plus a little, so every field of a token shows.
  static constexpr std::int64_t start_ns = 1'767'225'600'123'456'789;

  app::OperationClock function() const {
    auto ns = ns_;
    auto fail = fail_;
    return [ns, fail] {
      if (fail->load()) throw std::runtime_error("clock failed");
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::nanoseconds(ns->load())));
    };
  }
  void advance(std::chrono::seconds by) {
    ns_->fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(by).count());
  }
  void set_ns(std::int64_t ns) { ns_->store(ns); }
  std::int64_t ns() const { return ns_->load(); }
  std::uint64_t unix_secs() const { return static_cast<std::uint64_t>(ns() / 1'000'000'000); }
  // Every later reading throws.
  void fail() { fail_->store(true); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> ns_ =
      std::make_shared<std::atomic<std::int64_t>>(start_ns);
  std::shared_ptr<std::atomic<bool>> fail_ = std::make_shared<std::atomic<bool>>(false);
};

struct LockFixture {
  std::filesystem::path dir = make_temp_dir("tvq-oplock");
  std::filesystem::path path = dir / "data" / "operation.lock";
  ManualClock clock;
  app::OperationLock lock{path, clock.function()};

  // A second opening of the same file, as another instance would have.
  app::OperationLock other() const { return app::OperationLock(path, clock.function()); }

  std::string begin(app::OperationKind kind, bool detached) {
    auto token = lock.begin(kind, detached);
    if (!token) throw std::runtime_error(token.error().display());
    return *token;
  }
};

}  // namespace tvq::testing
