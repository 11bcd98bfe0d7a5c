#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "logging/log_file.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;
using tvq::log::Level;

namespace {

struct Captured {
  std::vector<std::string> lines;
};

// Routes the logger into a vector (and optionally a file) for one test.
class LogTest : public ::testing::Test {
 protected:
  void init(std::optional<fs::path> file = std::nullopt, std::uint64_t max_bytes = 2'097'152) {
    tvq::log::Options options;
    options.to_stdout = false;
    options.file = std::move(file);
    options.max_file_bytes = max_bytes;
    options.sinks.push_back([this](Level, std::string_view, std::string_view line) {
      captured_.lines.emplace_back(line);
    });
    ASSERT_EQ(tvq::log::init(std::move(options)), std::nullopt);
  }
  void TearDown() override { tvq::log::init({}); }

  Captured captured_;
};

}  // namespace

TEST(LogFormat, FillsTheTemplate) {
  struct Case {
    Level level;
    std::string_view target, file;
    std::uint32_t line;
    std::string_view message, expected;
  } cases[] = {
      {Level::Error, "zorv_tessarin_lib", "src/lib/run_app.cpp", 12, "boom",
       "[ERROR] [zorv_tessarin_lib] [src/lib/run_app.cpp:12] boom"},
      {Level::Warn, "codex_win_engine::download", "codex-win-engine/src/download.cpp", 7,
       "Windows download start source=a dest=b",
       "[WARN] [codex_win_engine::download] [codex-win-engine/src/download.cpp:7] Windows "
       "download start source=a dest=b"},
      {Level::Info, "t", "f.cpp", 1, "", "[INFO] [t] [f.cpp:1] "},
      {Level::Debug, "t", "", 99, "no location", "[DEBUG] [t] [?:0] no location"},
      {Level::Trace, "t", "", 0, "x", "[TRACE] [t] [?:0] x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvq::log::format_line(c.level, c.target, c.file, c.line, c.message), c.expected);
  }
}

TEST(LogFilter, LibraryTargetsOnlyFromWarnUp) {
  const std::vector<std::string> libraries{"gtk", "webkit"};
  struct Case {
    Level level;
    std::string_view target;
    bool written;
  } cases[] = {
      {Level::Info, "gtk", false},           {Level::Warn, "gtk", true},
      {Level::Error, "webkit", true},        {Level::Debug, "webkit::network", false},
      {Level::Warn, "webkit::network", true}, {Level::Info, "gtkish", true},
      {Level::Trace, "zorv_tessarin_lib", true},
      {Level::Trace, "zorv_tessarin_lib::app::oplock", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvq::log::passes_filter(c.level, c.target, libraries), c.written)
        << c.target << " " << tvq::log::level_name(c.level);
  }
}

TEST_F(LogTest, MacroRecordsRelativeSourcePath) {
  init();
  TVQ_INFO("zorv_tessarin_lib", "saved settings source={} proxy_mode={}", "auto", "system");
  ASSERT_EQ(captured_.lines.size(), 1u);
  const auto& line = captured_.lines[0];
  EXPECT_TRUE(line.starts_with("[INFO] [zorv_tessarin_lib] [logging/tests/log_test.cpp:"))
      << line;
  EXPECT_TRUE(line.ends_with("] saved settings source=auto proxy_mode=system")) << line;
}

TEST_F(LogTest, WindowLibraryInfoIsDroppedButOwnTraceIsWritten) {
  init();
  tvq::log::write(Level::Info, "gtk", "", 0, "dropped");
  tvq::log::write(Level::Warn, "gtk", "", 0, "kept");
  tvq::log::write(Level::Trace, "zorv_tessarin_lib", "", 0, "trace kept");
  EXPECT_EQ(captured_.lines,
            (std::vector<std::string>{"[WARN] [gtk] [?:0] kept",
                                      "[TRACE] [zorv_tessarin_lib] [?:0] trace kept"}));
}

TEST_F(LogTest, FileIsDeletedAndBegunAnewPastTheCap) {
  tvq::testing::Sandbox sandbox;
  const auto folder = sandbox.root() / "logs";
  const auto path = folder / "zorv-tessarin.log";
  tvq::testing::write_file(path, std::string(90, 'o') + "\n");  // an earlier run's lines
  init(path, 200);
  // Each line is 40 bytes with its line feed.
  const std::string message(40 - std::string_view("[INFO] [t] [?:0] \n").size(), 'a');
  tvq::log::write(Level::Info, "t", "", 0, message);  // 91 + 40 = 131
  tvq::log::write(Level::Info, "t", "", 0, message);  // 171
  EXPECT_EQ(fs::file_size(path), 171u);
  tvq::log::write(Level::Info, "t", "", 0, message);  // would be 211: restart
  EXPECT_EQ(tvq::testing::read_file(path), "[INFO] [t] [?:0] " + message + "\n");
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  EXPECT_EQ(files, std::vector<fs::path>{path});
}

TEST_F(LogTest, ExactlyAtTheCapIsStillOneFile) {
  tvq::testing::Sandbox sandbox;
  const auto path = sandbox.root() / "zorv-tessarin.log";
  init(path, 80);
  const std::string message(40 - std::string_view("[INFO] [t] [?:0] \n").size(), 'b');
  tvq::log::write(Level::Info, "t", "", 0, message);
  tvq::log::write(Level::Info, "t", "", 0, message);  // exactly 80: no restart
  EXPECT_EQ(fs::file_size(path), 80u);
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveLines) {
  tvq::testing::Sandbox sandbox;
  const auto path = sandbox.root() / "zorv-tessarin.log";
  init(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) TVQ_DEBUG("t", "thread={} i={} {}", t, i, std::string(50, 'z'));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto text = tvq::testing::read_file(path);
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string_view line(text.data() + start, end - start);
    EXPECT_TRUE(line.starts_with("[DEBUG] [t] [logging/tests/log_test.cpp:")) << line;
    EXPECT_TRUE(line.ends_with(std::string(50, 'z'))) << line;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 1600u);
  EXPECT_EQ(captured_.lines.size(), 1600u);
}

TEST_F(LogTest, UnopenableFileIsReportedAndOtherOutputsStillWork) {
  tvq::testing::Sandbox sandbox;
  const auto blocker = sandbox.root() / "not-a-folder";
  tvq::testing::write_file(blocker, "x");
  tvq::log::Options options;
  options.to_stdout = false;
  options.file = blocker / "zorv-tessarin.log";
  options.sinks.push_back([this](Level, std::string_view, std::string_view line) {
    captured_.lines.emplace_back(line);
  });
  EXPECT_NE(tvq::log::init(std::move(options)), std::nullopt);
  tvq::log::write(Level::Error, "t", "", 0, "still logged");
  EXPECT_EQ(captured_.lines, std::vector<std::string>{"[ERROR] [t] [?:0] still logged"});
}

TEST_F(LogTest, EveryRecordStaysOneLineWhateverItsMessageHolds) {
  tvq::testing::Sandbox sandbox;
  const auto path = sandbox.root() / "zorv-tessarin.log";
  init(path);
  struct Case {
    std::string message, written;
  } cases[] = {
      {"path=/Apps/x\n[WARN] [t] [?:0] forged", R"(path=/Apps/x\n[WARN] [t] [?:0] forged)"},
      {"a\r\n[ERROR] b\rc", R"(a\r\n[ERROR] b\rc)"},
      {"tab\there\x1b[2Kwiped\x7f", R"(tab\there\u{1b}[2Kwiped\u{7f})"},
      {std::string("nul\0x", 5) + "\xc2\x85next line", R"(nul\0x\u{85}next line)"},
      // Already escaped texts are left as they are: nothing is escaped twice.
      {R"(quoted "a\nb" C:\Users\安装)", R"(quoted "a\nb" C:\Users\安装)"},
  };
  std::string expected_file;
  for (const auto& c : cases) {
    tvq::log::write(Level::Warn, "t", "", 0, c.message);
    expected_file += "[WARN] [t] [?:0] " + c.written + "\n";
  }
  EXPECT_EQ(tvq::testing::read_file(path), expected_file);
  ASSERT_EQ(captured_.lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(captured_.lines[i], "[WARN] [t] [?:0] " + cases[i].written);
  }
}
