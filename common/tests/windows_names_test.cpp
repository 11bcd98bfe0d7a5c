#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "common/windows_names.h"

TEST(WindowsNames, DeviceNamesAndShortenedNamesAreReserved) {
  const std::pair<std::string_view, bool> cases[] = {
      {"CON", true},          {"con", true},         {"Nul", true},          {"aux.txt", true},
      {"PRN.tar.gz", true},   {"nul .txt", true},    {"COM1", true},         {"com9.log", true},
      {"LPT1", true},         {"lpt9", true},        {"COM0", true},         {"LPT0.x", true},
      {"COM\xC2\xB9", true},  {"lpt\xC2\xB3.txt", true}, {"CONIN$", true},   {"conout$.x", true},
      {"file.", true},        {"file ", true},       {"dir. ", true},        {".", true},
      {"..", true},
      {"CONSOLE", false},     {"CON1", false},       {"COM10", false},       {"LPT", false},
      {"COM", false},         {"xnul", false},       {"nul_", false},        {"a.con", false},
      {".nul", false},        {"COM\xC2\xB4", false}, {"Codex.exe", false},  {" lead", false},
      {"AppxManifest.xml", false}, {"", false},
  };
  for (const auto& [name, reserved] : cases) EXPECT_EQ(tvq::common::is_reserved_windows_name(name), reserved) << name;
}

TEST(WindowsNames, FirstReservedComponentOfAPath) {
  using tvq::common::first_reserved_windows_component;
  EXPECT_EQ(first_reserved_windows_component("app/resources/app.asar"), std::nullopt);
  EXPECT_EQ(first_reserved_windows_component("app/NUL/x.txt"), std::optional<std::string_view>("NUL"));
  EXPECT_EQ(first_reserved_windows_component("app\\x\\aux.js"), std::optional<std::string_view>("aux.js"));
  EXPECT_EQ(first_reserved_windows_component("trailing./x"), std::optional<std::string_view>("trailing."));
  EXPECT_EQ(first_reserved_windows_component("./a/../b//c/"), std::nullopt);
}
