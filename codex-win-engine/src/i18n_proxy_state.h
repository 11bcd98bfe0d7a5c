#pragma once
// What a start of the localisation proxy answers (kept apart from
// i18n_proxy.h so that the launch code needs no Asio).

#include <cstdint>

namespace tvq::win_engine {

// Whether the localisation proxy listens, and where.
struct I18nProxyState {
  bool listening = false;
  std::uint16_t port = 0;
};

}  // namespace tvq::win_engine
