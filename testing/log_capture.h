#pragma once
// Routes the logger into a list of lines for the life of one test.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace tvq::testing {

class LogCapture {
 public:
  LogCapture() {
    log::Options options;
    options.to_stdout = false;
    options.sinks.push_back([this](log::Level level, std::string_view target, std::string_view line) {
      std::lock_guard lock(mutex_);
      entries_.push_back({level, std::string(target), std::string(line)});
    });
    log::init(std::move(options));
  }
  ~LogCapture() { log::init({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  struct Entry {
    log::Level level;
    std::string target;
    std::string line;
  };

  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  // Lines whose message part ends the line with `message`, at any level.
  std::size_t count(std::string_view message) const {
    std::size_t n = 0;
    for (const auto& entry : entries()) {
      if (entry.line.ends_with(message)) ++n;
    }
    return n;
  }

  // The message part of every line, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& entry : entries()) {
      // "[LEVEL] [target] [file:line] message": the message follows the third "] ".
      std::size_t at = 0;
      for (int i = 0; i < 3 && at != std::string::npos; ++i) {
        at = entry.line.find("] ", at);
        if (at != std::string::npos) at += 2;
      }
      out.push_back(at == std::string::npos ? entry.line : entry.line.substr(at));
    }
    return out;
  }

  bool has(log::Level level, std::string_view message) const {
    for (const auto& entry : entries()) {
      if (entry.level == level && entry.line.ends_with(message)) return true;
    }
    return false;
  }

  // The targets of the lines whose message part starts with `message`.
  std::vector<std::string> targets_of(std::string_view message) const {
    std::vector<std::string> out;
    const auto all = messages();
    const auto lines = entries();
    for (std::size_t i = 0; i < lines.size() && i < all.size(); ++i) {
      if (all[i].starts_with(message)) out.push_back(lines[i].target);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace tvq::testing
