#pragma once
// Which Codex app bundle is installed on a Mac and whether the manager owns
// it: detection, the description the front end shows, the provenance state
// and the two adoptions (the one standard install, or a bundle the user
// picked). Nothing is cached; each call reads provenance.json afresh and asks
// the macOS tools of the given table. Log target
// zorv_tessarin_lib::app::mac_update.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "codex-mac-engine/src/tools.h"
#include "records/mac_update_records.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// Written by both adoptions, also for a bundle the manager once installed.
inline constexpr std::string_view mac_provenance_source_adopted = "adopted-external";
// Written when a retry records the install again.
inline constexpr std::string_view mac_provenance_source_installed = "manager-installed";

inline constexpr std::string_view mac_nothing_to_adopt_text = "no Codex detected to adopt";
inline constexpr std::string_view mac_translocated_text =
    "检测到该应用（或同名应用）仍有一个经 App Translocation 启动的实例在运行：它不会随隔离属性的清除而迁回原路径，"
    "无法被安全退出。请先退出该应用后重试";

// The newest provenance record whose bundle still reports the recorded
// build, else the first standard install; nothing when neither exists.
std::optional<records::InstalledMacCodex> detect_macos_codex(const mac_engine::MacTools& tools);

// Never fails: an unreadable short version is "", an unreadable
// architecture "x86_64", an unreadable or pre-1970 modification time null.
records::InstalledMacCodex describe_macos_install(const mac_engine::MacTools& tools, std::string_view path,
                                                  std::uint64_t build);

// "managed" only while a record names the installed path (exact text) and
// its current build; several standard installs of an external one are
// listed in `ambiguousPaths`.
records::MacInstallStatus macos_provenance_state(const mac_engine::MacTools& tools);

// Adopts the one standard install; refuses several, none, or one with an
// instance still running from an App Translocation copy.
std::expected<records::MacInstallStatus, errors::ManagerError> adopt_external_macos_install(
    const mac_engine::MacTools& tools);

std::expected<records::MacInstallStatus, errors::ManagerError> adopt_selected_macos_install(
    const mac_engine::MacTools& tools, std::string_view path);

// The checks of a bundle the user picked, in a fixed order; the first that
// fails gives the refusal.
std::expected<records::InstalledMacCodex, errors::ManagerError> verify_selected_macos_app(
    const mac_engine::MacTools& tools, std::string_view path);

// Refuses while an app of the bundle's name runs from a translocated copy:
// that instance cannot be quit safely.
std::expected<void, errors::ManagerError> refuse_translocated_instance(const mac_engine::MacTools& tools,
                                                                       std::string_view path);

}  // namespace tvq::app
