/*
 * Builds a complete shell context in memory and lets a test drive it step by step. ShellWorld owns
 * the state, the journal and the fakes, and its shell member holds references to them. Timer tasks
 * and dialog answers are stored and run only when the test calls fire or answer; page verdicts
 * wait likewise once defer is set. Failures are injected through public fields and last until the
 * test clears them. The log is routed into the same journal, so one ShellWorld should be alive at
 * a time.
 */
#pragma once
// Stand-ins for the platform seams the shell uses. Every call is written to
// one journal, so tests can read the order of window calls, emissions,
// dialogs and log lines; every call also checks that the shell-state mutex
// is not held by the calling thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "logging/log.h"
#include "src/app/shell/shell.h"
#include "src/lib/shell_context.h"
#include "platform/app_exit.h"
#include "platform/dialogs.h"
#include "platform/events.h"
#include "platform/timer.h"
#include "platform/webview.h"
#include "platform/window.h"

namespace tvq::test {

// Keeps entries in the order of the calls and may be used from several threads. It holds only a
// reference to the state, which must outlive it.
class Journal {
 public:
  explicit Journal(const app::ShellState& state) : state_(state) {}

  void add(std::string entry) {
    // Nothing may leave the critical section while the state is locked.
    EXPECT_FALSE(state_.held_by_current_thread()) << "called under the shell mutex: " << entry;
    // The check above does not end the test, so the entry is recorded even when it fails.
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy, so callers can walk through the entries while others are added. The mutex is
  // not recursive, which is why the other readers go through this method and take no lock
  // themselves.
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Entries that start with `prefix`, the prefix cut off.
  std::vector<std::string> with_prefix(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& entry : entries()) {
      if (entry.starts_with(prefix)) out.push_back(entry.substr(prefix.size()));
    }
    return out;
  }
  std::vector<std::string> logs() const { return with_prefix("log "); }
  // Compares whole entries, not prefixes: "exit 0" does not match "exit 01", and log lines need
  // their "log " prefix here.
  std::size_t count(std::string_view entry) const {
    const auto all = entries();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), entry));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  const app::ShellState& state_;
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// "[INFO] [target] [file:line] message" -> "INFO target message".
inline std::string short_log_line(std::string_view line) {
  // Cuts one bracketed field off the front of the line. For "[INFO] [t] [a.cpp:7] hi" the brackets
  // are at 0 and 5, so it returns "INFO" and drops 7 characters, leaving "[t] [a.cpp:7] hi".
  // Without a complete field it returns all that is left and empties the line.
  auto take = [&line]() {
    const auto open = line.find('[');
    const auto close = line.find("] ", open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
      auto rest = std::string(line);
      line = {};
      return rest;
    }
    auto field = std::string(line.substr(open + 1, close - open - 1));
    line.remove_prefix(close + 2);
    return field;
  };
  const auto level = take();
  const auto target = take();
  take();  // location
  // Just three fields were cut, so brackets inside the message stay as they are.
  return fmt::format("{} {} {}", level, target, line);
}

using Failure = std::optional<std::string>;

// Copies the text, so the same failure is reported on every call until the test resets it.
inline std::expected<void, std::string> outcome(const Failure& failure) {
  if (failure) return std::unexpected(*failure);
  return {};
}

class FakeWindow : public platform::Window {
 public:
  explicit FakeWindow(Journal& journal) : journal_(journal) {}

  // The keys are the step names used in the journal, such as "focus" or "attention", and not the
  // method names.
  std::map<std::string, std::string> failures;  // step -> error text
  std::optional<bool> focused = true;           // none: the probe fails

  std::expected<void, std::string> unminimize() override { return step("unminimize"); }
  std::expected<void, std::string> show() override { return step("show"); }
  std::expected<void, std::string> hide() override { return step("hide"); }
  std::expected<void, std::string> minimize() override { return step("minimize"); }
  std::expected<void, std::string> set_focus() override { return step("focus"); }
  // Does not go through step, so an entry in failures has no effect here. Only an empty focused
  // makes the probe fail.
  std::expected<bool, std::string> is_focused() override {
    journal_.add("window is_focused");
    if (!focused) return std::unexpected(std::string("probe broke"));
    return *focused;
  }
  std::expected<void, std::string> set_title(std::string_view title) override {
    return step("title", std::string(title));
  }
  std::expected<void, std::string> request_user_attention() override { return step("attention"); }

 private:
  // Records the call before looking for a failure, so failed calls show up in the journal as well.
  // The argument is only journaled; failures are matched by name alone.
  std::expected<void, std::string> step(const std::string& name, const std::string& arg = {}) {
    journal_.add(arg.empty() ? "window " + name : "window " + name + " " + arg);
    const auto it = failures.find(name);
    if (it != failures.end()) return std::unexpected(it->second);
    return {};
  }
  Journal& journal_;
};

class FakeWindows : public platform::WindowLookup {
 public:
  // Resetting this pointer simulates a missing main window. The lookup itself is not journaled.
  std::shared_ptr<FakeWindow> window;
  std::shared_ptr<platform::Window> main_window() override { return window; }
};

// The page's verdict on a script: at once, or with `defer` only when the
// test calls `answer` (as WebKit's arrives later).
struct LaterVerdicts {
  bool defer = false;
  std::vector<platform::ScriptDone> waiting;
  // A failed hand-over is answered at once even with defer set, since the page never received the
  // script and can give no verdict on it.
  void hand(std::expected<void, std::string> handed, platform::ScriptDone done) {
    if (!handed || !defer) {
      done(std::move(handed));
      return;
    }
    waiting.push_back(std::move(done));
  }
  // Answers the oldest waiting verdict, and there must be one. The entry is removed before the
  // callback runs, so the callback may hand over further work.
  void answer(std::expected<void, std::string> verdict) {
    auto done = std::move(waiting.front());
    waiting.erase(waiting.begin());
    done(std::move(verdict));
  }
};

class FakeScripts : public platform::ScriptEvaluator {
 public:
  explicit FakeScripts(Journal& journal) : journal_(journal) {}
  Failure failure;
  std::vector<std::string> scripts;
  std::expected<void, std::string> evaluate_in_main_webview(std::string_view script) override {
    // The journal gets only the word "script"; the text itself is kept in scripts.
    journal_.add("script");
    scripts.emplace_back(script);
    return outcome(failure);
  }
  LaterVerdicts later;
  // Uses the overload above, so both forms are recorded and fail in the same way. The callback
  // runs before this returns unless defer holds it back.
  void evaluate_in_main_webview(std::string_view script, platform::ScriptDone done) override {
    later.hand(evaluate_in_main_webview(script), std::move(done));
  }

 private:
  Journal& journal_;
};

class FakeEvents : public platform::EventEmitter {
 public:
  explicit FakeEvents(Journal& journal) : journal_(journal) {}
  Failure failure;
  std::expected<void, std::string> emit(std::string_view event,
                                        std::string_view payload) override {
    journal_.add(fmt::format("emit {} {}", event, payload));
    return outcome(failure);
  }
  // Affects only the overload with a callback. The plain emit reports its result directly.
  LaterVerdicts later;
  void emit(std::string_view event, std::string_view payload, platform::ScriptDone done) override {
    later.hand(emit(event, payload), std::move(done));
  }

 private:
  Journal& journal_;
};

class FakeDialogs : public platform::MessageDialogs {
 public:
  explicit FakeDialogs(Journal& journal) : journal_(journal) {}

  struct Shown {
    platform::MessageDialog dialog;
    std::function<void(bool)> on_answer;
    bool answered = false;
  };

  void show(platform::MessageDialog dialog, std::function<void(bool)> on_answer) override {
    // The kind is derived from the number of buttons: two make a "confirm", any other number a
    // "notice".
    journal_.add(fmt::format("dialog {}", dialog.buttons.size() == 2 ? "confirm" : "notice"));
    std::lock_guard lock(mutex_);
    shown_.push_back({std::move(dialog), std::move(on_answer)});
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return shown_.size();
  }
  // Returns a copy, which stays valid when later dialogs make the vector grow.
  platform::MessageDialog dialog(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return shown_.at(i).dialog;
  }
  std::size_t open_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(shown_.begin(), shown_.end(), [](const Shown& s) { return !s.answered; }));
  }
  // Answers the dialog shown as number `i` (0-based).
  void answer(std::size_t i, bool first_button) {
    // The callback is copied under the lock and called after it is released. An answer may open
    // the next dialog at once, and show takes the same mutex, so calling it while locked would
    // deadlock.
    std::function<void(bool)> callback;
    {
      std::lock_guard lock(mutex_);
      auto& shown = shown_.at(i);
      // Answering a dialog twice fails the test, but the callback still runs.
      EXPECT_FALSE(shown.answered);
      shown.answered = true;
      callback = shown.on_answer;
    }
    callback(first_button);
  }

 private:
  Journal& journal_;
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
};

class FakeTimer : public platform::Timer {
 public:
  explicit FakeTimer(Journal& journal) : journal_(journal) {}
  // The delay is only journaled; no time passes and nothing runs by itself.
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    journal_.add(fmt::format("timer {}ms", delay.count()));
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  // Runs the timer started as number `i` (0-based) on the calling thread.
  void fire(std::size_t i) {
    // Copied out for the same reason as a dialog's callback: the task may start another timer,
    // which locks the mutex and can move the vector's storage. Fired tasks stay in the list, so
    // the indexes of later timers do not shift.
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      task = tasks_.at(i);
    }
    task();
  }

 private:
  Journal& journal_;
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

class FakeExit : public platform::AppExit {
 public:
  explicit FakeExit(Journal& journal) : journal_(journal) {}
  // Returns to the caller, unlike a real process exit, so code after the call still runs and can
  // be checked.
  void exit(int code) override { journal_.add(fmt::format("exit {}", code)); }

 private:
  Journal& journal_;
};

// Tokens from a counter: the n-th draw fills every byte with n.
inline app::RandomSource counting_random() {
  // Shared, so copies of the returned function go on with one count. Draw 1 fills with 1 and draw
  // 2 with 2; after 255 the byte wraps to 0 and tokens start to repeat.
  auto counter = std::make_shared<std::uint8_t>(0);
  return [counter](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
    ++*counter;
    std::fill(out.begin(), out.end(), *counter);
    return {};
  };
}

// The whole shell wired to fakes, with the log routed into the journal.
struct ShellWorld {
  explicit ShellWorld(app::RandomSource random = counting_random()) : state(std::move(random)) {
    windows.window = std::make_shared<FakeWindow>(journal);
    // Reads decision at the time of the call, so a test can change it at any point before the
    // re-check.
    quit.current_quit_decision = [this](bool confirmed) {
      journal.add(fmt::format("quit decision confirmed={}", confirmed));
      return decision;
    };
    quit.request_mac_download_cancel = [this] {
      journal.add("cancel mac download");
      return false;
    };
    quit.request_download_cancel = [this] {
      journal.add("cancel windows download");
      return true;
    };
    quit.write_quit_decision = [](const app::QuitDecision& d) {
      return "decision:" + app::quit_decision_debug_text(d);
    };
    tvq::log::Options options;
    options.to_stdout = false;
    // Log lines pass through Journal::add like other entries, so logging while the shell mutex is
    // held fails the test too.
    options.sinks.push_back([this](tvq::log::Level, std::string_view, std::string_view line) {
      journal.add("log " + short_log_line(line));
    });
    tvq::log::init(std::move(options));
    // Copied only now, because the hooks are filled in this body, after the shell member was built
    // with empty ones. Later changes to quit do not reach the shell.
    shell.quit = quit;
  }
  // The sink captures this object, so the log is set up anew without it before the members are
  // destroyed.
  ~ShellWorld() { tvq::log::init({}); }
  // The hooks, the log sink and the shell point into this object, so a copy would still act on the
  // original.
  ShellWorld(const ShellWorld&) = delete;
  ShellWorld& operator=(const ShellWorld&) = delete;

  // Declaration order matters: the journal refers to the state, the fakes to the journal, and the
  // shell to all of them. Members are built from top to bottom and destroyed in reverse.
  app::ShellState state;
  app::ShellFlags flags;
  Journal journal{state};
  FakeWindows windows;
  FakeScripts scripts{journal};
  FakeEvents events{journal};
  FakeDialogs dialogs{journal};
  FakeTimer timer{journal};
  FakeExit app_exit{journal};
  QuitHooks quit;
  app::QuitDecision decision = app::QuitAllow{};
  std::vector<std::vector<std::string>> deep_link_calls;

  // Holds references to the members above, so what a test changes there is seen by the shell at
  // once.
  ShellContext shell{
      .state = state,
      .flags = flags,
      .windows = windows,
      .scripts = scripts,
      .events = events,
      .dialogs = dialogs,
      .timer = timer,
      .app_exit = app_exit,
      .quit = {},
      .ui_language = [](std::string_view tag) { return tag == "zh-cn" ? std::string("zh-CN")
                                                                      : std::string("en"); },
      .deep_links = [this](const std::vector<std::string>& args) {
        // Keeps one argument list per call, so tests can check both the number of calls and their
        // contents.
        deep_link_calls.push_back(args);
      },
  };

  // Must not be called after a test has reset windows.window.
  FakeWindow& window() { return *windows.window; }

  // The readiness of the current generation (the page-load hook ran).
  app::FrontendReadiness current() {
    auto readiness = state.current_readiness();
    // A missing readiness fails the test without ending it; the default value below lets the
    // caller carry on.
    EXPECT_TRUE(readiness.has_value());
    return readiness.value_or(app::FrontendReadiness{});
  }
};

// Inheriting the world lets tests use its members by plain name. A new one is built for each test
// and torn down after it.
class ShellFixture : public ::testing::Test, public ShellWorld {};

// Has a kind, so it covers the case where the optional field is written out. A different reason
// and phase from other_process let tests tell the two notices apart.
inline const app::QuitBlock committing_update{
    .phase = app::OperationPhase::Committing,
    .reason_code = "committing",
    .reason = "正在提交更新",
    .kind = "update",
};

// Leaves kind empty, which covers the record without that field.
inline const app::QuitBlock other_process{
    .phase = app::OperationPhase::Finishing,
    .reason_code = "other-process",
    .reason = "另一个实例正在工作",
    .kind = std::nullopt,
};

}  // namespace tvq::test
