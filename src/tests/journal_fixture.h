#pragma once
// Journals on disk for the journal and recovery tests: a data folder in a
// sandbox, a self-update switch that records what it is told (and fails on
// demand), and journal files written as a crashed run would have left them.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/journal_records.h"
#include "src/app/windows/install_tx.h"
#include "src/app/windows/journal_files.h"
#include "platform/random_uuid.h"
#include "testing/sandbox.h"

namespace tvq::test {

struct RecordedPolicy {
  std::vector<bool> applied;
  std::optional<std::string> fail_with;
};

class JournalFixture {
 public:
  JournalFixture() : data(sandbox.manager_data()) {}

  app::JournalContext context() const {
    return app::JournalContext{
        .data_dir = data,
        .apply_self_update = [policy = policy](bool disabled) -> std::expected<void, errors::ManagerError> {
          if (policy->fail_with) return std::unexpected(errors::ManagerError::engine(*policy->fail_with));
          policy->applied.push_back(disabled);
          return {};
        },
    };
  }

  std::filesystem::path journals() const { return data / "install-transactions"; }
  std::filesystem::path journal(const records::InstallTransaction& tx) const {
    return journals() / (tx.id.unchecked() + ".json");
  }

  // A portable install's folders under `parent`, as the install names them.
  struct Layout {
    std::filesystem::path install, backup, staging, new_copy;
  };
  Layout layout(const std::string& id) const {
    const auto parent = sandbox.root() / "Programs";
    const auto staging = parent / ".zorv-tessarin-staging" / ("portable-" + id);
    return {parent / "Codex", parent / ("Codex.rollback-" + id), staging, staging / "payload"};
  }

  records::InstallTransaction transaction(records::InstallTransactionStep step, bool had_previous,
                                          const Layout& at) const {
    records::InstallTransaction tx;
    tx.id = records::UncheckedName(platform::random_uuid_v4());
    tx.step = step;
    tx.install_path = app::journal_path_text(at.install);
    tx.backup_path = app::journal_path_text(at.backup);
    tx.new_path = app::journal_path_text(at.new_copy);
    tx.had_previous = had_previous;
    tx.started_unix = 1760000000;
    tx.updated_unix = 1760000000;
    return tx;
  }

  void leave(const records::InstallTransaction& tx) const {
    testing::write_file(journal(tx), records::write_install_transaction(tx).value());
  }

  testing::Sandbox sandbox;
  std::filesystem::path data;
  std::shared_ptr<RecordedPolicy> policy = std::make_shared<RecordedPolicy>();
};

}  // namespace tvq::test
