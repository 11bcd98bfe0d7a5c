/*
 * Guards config.toml with one function-local recursive mutex, held until the ConfigTomlLock is
 * destroyed.
 */
#include "src/app/codex_config/config_toml_lock.h"

namespace tvq::app {
namespace {

std::recursive_mutex& config_toml_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

ConfigTomlLock::ConfigTomlLock() : lock_(config_toml_mutex()) {}

}  // namespace tvq::app
