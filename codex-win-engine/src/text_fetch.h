#pragma once
// One small text (the mirror's manifest or checksum list, release notes)
// over HTTPS through the system's curl: at most 8 MiB, UTF-8, one retry for
// an offline certificate-revocation check. Log target codex_win_engine::sys.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "codex-win-engine/src/download.h"
#include "codex-win-engine/src/error.h"

namespace tvq::win_engine {

std::expected<std::string, WinEngineError> fetch_windows_text(std::string_view url, const DownloadProxy& proxy,
                                                              const CurlDeadlines& deadlines = {});

}  // namespace tvq::win_engine
