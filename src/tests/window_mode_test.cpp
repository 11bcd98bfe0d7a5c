/*
 * Checks the switch of the main window between compact and expanded mode, from the arithmetic up
 * to the command. Sizing and placement are tested on bare numbers first. Then `apply_window_mode`
 * runs against a fake window whose recorded calls are compared along with the returned state and
 * the log line, and last come the JSON arguments and the command's two forms of rejection. Sizes
 * given to the window are logical, while its position and the work area are physical, which shows
 * in the cases with a scale other than 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "logging/log.h"
#include "src/app/shell/window_mode.h"
#include "src/app/shell/window_mode_command.h"
#include "src/tests/shell_fakes.h"
#include "src/tests/window_geometry_fake.h"

namespace window_mode_test {

using namespace tvq::app;
using tvq::platform::LogicalSize;
using tvq::platform::WorkArea;
using tvq::test::FakeGeometryLookup;

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// GoogleTest builds a new fixture for each test, so each starts with a fresh fake and an empty
// `logs`. Tests that loop over cases have to renew both themselves.
class WindowModeTest : public ::testing::Test {
 public:
  WindowModeTest() {
    tvq::log::Options options;
    options.to_stdout = false;
    // The sink holds `this` and appends to `logs`, so it must not be called once the fixture is
    // gone.
    options.sinks.push_back([this](tvq::log::Level, std::string_view, std::string_view line) {
      logs.push_back(tvq::test::short_log_line(line));
    });
    tvq::log::init(std::move(options));
  }
  // Sets logging up again with default options while the members still exist, because the sink
  // given in the constructor refers to them.
  ~WindowModeTest() override { tvq::log::init({}); }

  // Follows the pointer the lookup holds at this moment: after a swap it gives the new fake, and
  // it must not be called after `lookup.window.reset()`.
  tvq::test::FakeGeometry& window() { return *lookup.window; }

  FakeGeometryLookup lookup;
  std::vector<std::string> logs;
};

}  // namespace

// Each axis is worked out alone: a missing, non-finite or non-positive request becomes the
// default, the result is raised to the lower bound of 1040x700, then cut to the work area and kept
// at 1 or more. The order matters when the area is below the bound: a height of 300 in an area 600
// high is raised to 700 and then cut to 600.
TEST(ExpandedWindowSize, AskedSizeHeldWithinTheWorkArea) {
  struct Case {
    std::optional<double> width, height;
    double area_width, area_height;
    double expected_width, expected_height;
  } cases[] = {
      {std::nullopt, std::nullopt, 1920, 1040, 1240, 820},  // defaults
      {1500, 900, 1920, 1040, 1500, 900},
      {0, -5, 1920, 1040, 1240, 820},                       // not positive: default
      {not_a_number, infinity, 1920, 1040, 1240, 820},                    // not finite: default
      {-infinity, std::nullopt, 1920, 1040, 1240, 820},
      {500, 300, 1920, 1040, 1040, 700},                    // lower bound
      {5000, 5000, 1920, 1040, 1920, 1040},                 // never beyond the area
      {1240, 820, 900, 1040, 900, 820},                     // narrow area
      {500, 820, 900, 1040, 900, 820},                      // lower bound capped by the area
      {1240, 820, 1920, 600, 1240, 600},                    // short area
      {1240, 300, 1920, 600, 1240, 600},
      {1240, 820, 0.5, 0, 1, 1},                            // at least 1
      {1240, 820, not_a_number, -3, 1, 1},
  };
  for (const auto& c : cases) {
    const auto size = expanded_window_size(c.width, c.height, c.area_width, c.area_height);
    // The doubles are compared exactly, and the streamed area length tells which row of the table
    // failed.
    EXPECT_EQ(size.width, c.expected_width) << c.area_width;
    EXPECT_EQ(size.height, c.expected_height) << c.area_height;
  }
}

// The new start is the old centre less half the new length, held so that the window ends inside
// the area. In the first row 760 + 200 - 620 = 340. In the second 1500 + 200 - 620 = 1080, but the
// last start that fits is 1920 - 1240 = 680. A window longer than the area has no start that fits,
// so it takes the area's own start.
TEST(WindowPlacement, KeepsCentreInsideTheWorkArea) {
  // The rows at 3e9 and -3e9 lie outside these limits, so the result has to be held to them before
  // it becomes an integer; converting an out-of-range double is undefined behaviour.
  constexpr auto i32_max = std::numeric_limits<std::int32_t>::max();
  constexpr auto i32_min = std::numeric_limits<std::int32_t>::min();
  struct Case {
    double position, length, new_length, area_start, area_length;
    std::int32_t expected;
  } cases[] = {
      {760, 400, 1240, 0, 1920, 340},     // centre kept
      {1500, 400, 1240, 0, 1920, 680},    // held at the right edge
      {-200, 400, 1240, 0, 1920, 0},      // held at the left edge
      {100, 400, 1000, 50, 900, 50},      // longer than the area: its start
      {0, 5, 0, 0, 1000, 3},              // 2.5 rounds away from zero
      {-10, 5, 0, -1000, 2000, -8},       // -7.5 rounds away from zero
      {0, 4, 1, 0, 1000, 2},              // 1.5 -> 2
      {3e9, 0, 0, 3e9, 1e9, i32_max},     // held within 32 bits
      {-3e9, 0, 0, -3e9, 1e9, i32_min},
      {0, 400, not_a_number, 0, 1920, 0},          // not a number gives 0
      {not_a_number, 400, 400, 0, 1920, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_axis(c.position, c.length, c.new_length, c.area_start, c.area_length),
              c.expected)
        << c.position << " " << c.new_length;
  }
}

// Pins the whole call order for expanding: all queries come before the first change, and the
// position is set last. The primary monitor is not asked for, because the window's own monitor was
// reported.
TEST_F(WindowModeTest, ExpandedOnFullHdWorkArea) {
  const auto state = apply_window_mode(lookup, WindowMode::Expanded, std::nullopt, std::nullopt);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, (WindowModeState{WindowMode::Expanded, 1240, 820}));
  EXPECT_EQ(window().calls,
            (std::vector<std::string>{"is_maximized", "scale_factor", "outer_position",
                                      "outer_size", "current_monitor", "set_shadow true",
                                      "set_resizable true", "set_size 1240x820",
                                      "set_min_size 1040x700", "set_position 340,110"}));
  EXPECT_EQ(logs, std::vector<std::string>{
                      "INFO zorv_tessarin_lib::app::window_mode window mode applied "
                      "mode=Expanded size=1240x820 pos=340,110"});
}

// Starts from the rectangle the expanded test ends with and lands back on the fake's default
// place: 340 + 620 - 200 = 760 and 110 + 410 - 320 = 200. The minimum size is cleared before the
// resize, since an expanded minimum of 1040x700 is larger than the 400x640 being set.
TEST_F(WindowModeTest, CompactIgnoresAskedSize) {
  window().position = {340, 110};
  window().size = {1240, 820};
  const auto state = apply_window_mode(lookup, WindowMode::Compact, 1500, 900);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, (WindowModeState{WindowMode::Compact, 400, 640}));
  EXPECT_EQ(window().calls,
            (std::vector<std::string>{"is_maximized", "scale_factor", "outer_position",
                                      "outer_size", "current_monitor", "set_min_size none",
                                      "set_size 400x640", "set_resizable false",
                                      "set_shadow false", "set_position 760,200"}));
}

// Each row scripts a fake, then gives the expected state, the calls from the resize on and the log
// text. `set_position` carries physical pixels while the log gives the position in logical ones,
// so the two differ when the scale is not 1. The last row shows the rounding: 960 - 666.75 =
// 293.25 is placed at 293, and 520 - 400.125 = 119.875 at 120, while the size itself keeps its
// fractions.
TEST_F(WindowModeTest, CasesOfWorkAreaScaleAndPlacement) {
  struct Case {
    std::string name;
    std::function<void(tvq::test::FakeGeometry&)> setup;
    WindowMode mode;
    std::optional<double> width, height;
    WindowModeState state;
    std::vector<std::string> tail;  // the last calls, from set_size on
    std::string log;
  } cases[] = {
      {"narrow work area",
       [](auto& w) { w.current_monitor = WorkArea{{0, 0}, {900, 1040}}; },
       WindowMode::Expanded, 1240, 820, {WindowMode::Expanded, 900, 820},
       {"set_size 900x820", "set_min_size 900x700", "set_position 0,110"},
       "mode=Expanded size=900x820 pos=0,110"},
      {"short work area",
       [](auto& w) { w.current_monitor = WorkArea{{0, 0}, {1920, 600}}; },
       WindowMode::Expanded, std::nullopt, std::nullopt, {WindowMode::Expanded, 1240, 600},
       {"set_size 1240x600", "set_min_size 1040x600", "set_position 340,0"},
       "mode=Expanded size=1240x600 pos=340,0"},
      {"second monitor to the right",
       [](auto& w) {
         // The area begins at x 1920, so the last x that fits is 1920 + 2560 - 1240 = 3240.
         // Keeping the centre would give 4300 + 200 - 620 = 3880, which is held back to that.
         w.current_monitor = WorkArea{{1920, 0}, {2560, 1400}};
         w.position = {4300, 900};
       },
       WindowMode::Expanded, std::nullopt, std::nullopt, {WindowMode::Expanded, 1240, 820},
       {"set_size 1240x820", "set_min_size 1040x700", "set_position 3240,580"},
       "mode=Expanded size=1240x820 pos=3240,580"},
      {"primary monitor when the window's is not reported",
       [](auto& w) {
         // No monitor for the window is a successful but empty answer, unlike the next case, where
         // the query fails; both fall back to the primary monitor.
         w.current_monitor.reset();
         w.primary_monitor = WorkArea{{0, 0}, {1000, 800}};
       },
       WindowMode::Expanded, std::nullopt, std::nullopt, {WindowMode::Expanded, 1000, 800},
       {"set_size 1000x800", "set_min_size 1000x700", "set_position 0,0"},
       "mode=Expanded size=1000x800 pos=0,0"},
      {"primary monitor when the window's query fails",
       [](auto& w) {
         w.failures["current_monitor"] = "gone";
         w.primary_monitor = WorkArea{{0, 0}, {1000, 800}};
       },
       WindowMode::Expanded, std::nullopt, std::nullopt, {WindowMode::Expanded, 1000, 800},
       {"set_size 1000x800", "set_min_size 1000x700", "set_position 0,0"},
       "mode=Expanded size=1000x800 pos=0,0"},
      {"no monitor: the window's own rectangle, at least compact",
       [](auto& w) {
         // With neither monitor known, the window's 300x500 is raised to 400x640 and serves as the
         // work area at 100,100. It caps the default size and the minimum size alike, and its
         // start is the only position that fits.
         w.current_monitor.reset();
         w.failures["primary_monitor"] = "none";
         w.position = {100, 100};
         w.size = {300, 500};
       },
       WindowMode::Expanded, std::nullopt, std::nullopt, {WindowMode::Expanded, 400, 640},
       {"set_size 400x640", "set_min_size 400x640", "set_position 100,100"},
       "mode=Expanded size=400x640 pos=100,100"},
      {"no monitor, a larger window",
       [](auto& w) {
         // Here the window's own 1300x900 is above the compact size, so it is used as it stands
         // and cuts the asked 2000x2000.
         w.current_monitor.reset();
         w.position = {10, 20};
         w.size = {1300, 900};
       },
       WindowMode::Expanded, 2000, 2000, {WindowMode::Expanded, 1300, 900},
       {"set_size 1300x900", "set_min_size 1040x700", "set_position 10,20"},
       "mode=Expanded size=1300x900 pos=10,20"},
      {"scale 1.5 compact",
       [](auto& w) {
         // At scale 1.5 the physical 600x960 is already 400x640 logical, so the window stays at
         // 300,300; the log shows 300 / 1.5 = 200.
         w.scale = 1.5;
         w.current_monitor = WorkArea{{0, 0}, {2880, 1560}};
         w.position = {300, 300};
         w.size = {600, 960};
       },
       WindowMode::Compact, std::nullopt, std::nullopt, {WindowMode::Compact, 400, 640},
       {"set_size 400x640", "set_resizable false", "set_shadow false", "set_position 300,300"},
       "mode=Compact size=400x640 pos=200,200"},
      {"scale 1.5 expanded",
       [](auto& w) {
         // Centring is done in physical pixels: 1240 x 1.5 = 1860 wide gives 1140 + 300 - 930 =
         // 510, and 820 x 1.5 = 1230 high gives 300 + 480 - 615 = 165. Divided by 1.5 these are
         // the 340,110 in the log.
         w.scale = 1.5;
         w.current_monitor = WorkArea{{0, 0}, {2880, 1560}};
         w.position = {1140, 300};
         w.size = {600, 960};
       },
       WindowMode::Expanded, std::nullopt, std::nullopt, {WindowMode::Expanded, 1240, 820},
       {"set_size 1240x820", "set_min_size 1040x700", "set_position 510,165"},
       "mode=Expanded size=1240x820 pos=340,110"},
      {"scale below the least is raised to 0.1",
       [](auto& w) {
         // The y coordinate shows the raised scale. At 0.1 the window is 82 physical pixels high,
         // so 0 + 32 - 41 = -9 is held at 0; at 0.05 it would be 41 high and start near 12.
         w.scale = 0.05;
         w.current_monitor = WorkArea{{0, 0}, {200, 100}};
         w.position = {0, 0};
         w.size = {40, 64};
       },
       WindowMode::Expanded, std::nullopt, std::nullopt, {WindowMode::Expanded, 1240, 820},
       {"set_size 1240x820", "set_min_size 1040x700", "set_position 0,0"},
       "mode=Expanded size=1240x820 pos=0,0"},
      {"unreadable scale counts as 1",
       [](auto& w) { w.scale.reset(); },
       WindowMode::Expanded, std::nullopt, std::nullopt, {WindowMode::Expanded, 1240, 820},
       {"set_size 1240x820", "set_min_size 1040x700", "set_position 340,110"},
       "mode=Expanded size=1240x820 pos=340,110"},
      {"scale that is not a number counts as 1",
       [](auto& w) { w.scale = not_a_number; },
       WindowMode::Expanded, std::nullopt, std::nullopt, {WindowMode::Expanded, 1240, 820},
       {"set_size 1240x820", "set_min_size 1040x700", "set_position 340,110"},
       "mode=Expanded size=1240x820 pos=340,110"},
      {"compact window wider than a tiny work area starts at its edge",
       [](auto& w) {
         // Compact size is not cut to the area: 400x640 stays although only 300x500 is free, so
         // both axes start at the area's edge.
         w.current_monitor = WorkArea{{50, 60}, {300, 500}};
         w.position = {0, 0};
         w.size = {1240, 820};
       },
       WindowMode::Compact, std::nullopt, std::nullopt, {WindowMode::Compact, 400, 640},
       {"set_size 400x640", "set_resizable false", "set_shadow false", "set_position 50,60"},
       "mode=Compact size=400x640 pos=50,60"},
      {"fractional asked size",
       [](auto&) {},
       WindowMode::Expanded, 1333.5, 800.25, {WindowMode::Expanded, 1333.5, 800.25},
       {"set_size 1333.5x800.25", "set_min_size 1040x700", "set_position 293,120"},
       "mode=Expanded size=1334x800 pos=293,120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake per row keeps the call list, failures and geometry of one case out of the next.
    lookup.window = std::make_shared<tvq::test::FakeGeometry>();
    logs.clear();
    c.setup(window());
    const auto state = apply_window_mode(lookup, c.mode, c.width, c.height);
    // The message is evaluated only when the assertion fails, so `error()` is not called on a
    // result that holds a value. A failure here ends the whole test, not just this row.
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, c.state);
    const auto& calls = window().calls;
    ASSERT_GE(calls.size(), c.tail.size());
    // Cuts off the queries, whose number depends on the monitor fallback, and the calls made
    // before the resize. In compact mode that includes clearing the minimum size, so it is absent
    // from those rows.
    auto from = std::find_if(calls.begin(), calls.end(),
                             [](const std::string& s) { return s.starts_with("set_size"); });
    EXPECT_EQ(std::vector<std::string>(from, calls.end()), c.tail);
    EXPECT_EQ(logs, std::vector<std::string>{
                        "INFO zorv_tessarin_lib::app::window_mode window mode applied " + c.log});
  }
}

// The restore must come before scale, position and size are read, because a maximised window's
// rectangle is not the one to keep centred. The fake goes on reporting `maximized` as true, so
// only the order of calls is checked.
TEST_F(WindowModeTest, MaximisedWindowIsRestoredFirst) {
  for (const auto mode : {WindowMode::Compact, WindowMode::Expanded}) {
    lookup.window = std::make_shared<tvq::test::FakeGeometry>();
    window().maximized = true;
    ASSERT_TRUE(apply_window_mode(lookup, mode, std::nullopt, std::nullopt));
    // The iterator range needs at least three recorded calls; the assertion above ends the test
    // first if the switch failed early.
    EXPECT_EQ(std::vector<std::string>(window().calls.begin(), window().calls.begin() + 3),
              (std::vector<std::string>{"is_maximized", "unmaximize", "scale_factor"}));
  }
}

// Failures of the maximised query, the restore, the scale and the shadow do not stop the switch.
// The two halves cover both modes, and the last one also checks that the window is still placed at
// the end.
TEST_F(WindowModeTest, IgnoredFailures) {
  window().maximized = true;
  window().failures = {{"unmaximize", "x"}, {"set_shadow", "x"}, {"scale_factor", "x"}};
  EXPECT_TRUE(apply_window_mode(lookup, WindowMode::Expanded, std::nullopt, std::nullopt));
  lookup.window = std::make_shared<tvq::test::FakeGeometry>();
  window().failures = {{"is_maximized", "x"}, {"set_shadow", "x"}};
  EXPECT_TRUE(apply_window_mode(lookup, WindowMode::Compact, std::nullopt, std::nullopt));
  EXPECT_EQ(window().calls.back(), "set_position 760,200");
}

// The remaining steps do stop the switch, and their error is a fixed prefix per step followed by
// the window's own text. Nothing is undone: the failing call is the last one recorded, so earlier
// changes stay. When the compact `set_position` fails, for instance, the window has already been
// resized.
TEST_F(WindowModeTest, FailureTexts) {
  struct Case {
    WindowMode mode;
    std::string failing;
    std::string text;
    std::string last_call;  // nothing after the failing step runs
  } cases[] = {
      {WindowMode::Expanded, "outer_position", "window position: p broke", "outer_position"},
      {WindowMode::Expanded, "outer_size", "window size: p broke", "outer_size"},
      {WindowMode::Compact, "set_min_size", "window min size: p broke", "set_min_size none"},
      {WindowMode::Compact, "set_size", "window resize: p broke", "set_size 400x640"},
      {WindowMode::Compact, "set_resizable", "window resizable: p broke", "set_resizable false"},
      {WindowMode::Compact, "set_position", "window reposition: p broke", "set_position 760,200"},
      {WindowMode::Expanded, "set_resizable", "window resizable: p broke", "set_resizable true"},
      {WindowMode::Expanded, "set_size", "window resize: p broke", "set_size 1240x820"},
      {WindowMode::Expanded, "set_min_size", "window min size: p broke",
       "set_min_size 1040x700"},
      {WindowMode::Expanded, "set_position", "window reposition: p broke",
       "set_position 340,110"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    lookup.window = std::make_shared<tvq::test::FakeGeometry>();
    logs.clear();
    window().failures[c.failing] = "p broke";
    const auto state = apply_window_mode(lookup, c.mode, std::nullopt, std::nullopt);
    EXPECT_EQ(state, std::unexpected(c.text));
    EXPECT_EQ(window().calls.back(), c.last_call);
    // The line about an applied mode is written on success only, so a failed switch leaves the log
    // empty.
    EXPECT_TRUE(logs.empty());
  }
  // From here the lookup returns null, which has to give an error instead of a dereference.
  lookup.window.reset();
  EXPECT_EQ(apply_window_mode(lookup, WindowMode::Compact, std::nullopt, std::nullopt),
            std::unexpected(std::string("main window unavailable")));
}

// A null size counts as a missing one, whole numbers are read as doubles and unknown keys are
// ignored. The mode may also be written as a map whose single key is its name and whose value is
// null.
TEST(WindowModeArgs, ReadsModeAndOptionalSize) {
  using json = nlohmann::json;
  struct Case {
    json args;
    SetWindowModeArgs expected;
  } cases[] = {
      {json{{"mode", "compact"}}, {WindowMode::Compact, std::nullopt, std::nullopt}},
      {json{{"mode", "expanded"}, {"width", nullptr}, {"height", nullptr}},
       {WindowMode::Expanded, std::nullopt, std::nullopt}},
      {json{{"mode", "expanded"}, {"width", 1300}, {"height", 900.5}},
       {WindowMode::Expanded, 1300.0, 900.5}},
      {json{{"mode", {{"expanded", nullptr}}}, {"extra", "ignored"}},
       {WindowMode::Expanded, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_set_window_mode_args(c.args), c.expected);
}

// The texts are compared whole, so a change of wording breaks this test. Mode names are
// case-sensitive, 3 and 1.0 are reported as different kinds of number, and the map form needs
// exactly one key with a null value. A string such as "1240" is not converted to a number.
TEST(WindowModeArgs, RefusalTexts) {
  using json = nlohmann::json;
  // Shared by the rows that fail on `mode`; the rows for `width` and `height` name their own key
  // and so spell out the full text.
  const std::string head = "invalid args `mode` for command `set_window_mode`: ";
  struct Case {
    json args;
    std::string text;
  } cases[] = {
      {json{{"mode", "fullscreen"}},
       head + "unknown variant `fullscreen`, expected `compact` or `expanded`"},
      {json{{"mode", "Compact"}},
       head + "unknown variant `Compact`, expected `compact` or `expanded`"},
      {json::object(), head + "command set_window_mode missing required key mode"},
      {json{{"mode", 3}}, head + "invalid type: integer `3`, expected string or map"},
      {json{{"mode", 1.0}}, head + "invalid type: floating point `1.0`, expected string or map"},
      {json{{"mode", nullptr}}, head + "invalid type: null, expected string or map"},
      {json{{"mode", json::array()}}, head + "invalid type: sequence, expected string or map"},
      {json{{"mode", {{"compact", 1}}}}, head + "invalid type: integer `1`, expected unit"},
      {json{{"mode", json::object()}},
       head + "invalid value: map, expected map with a single key"},
      {json{{"mode", {{"x", nullptr}}}}, head + "unknown variant `x`, expected `compact` or `expanded`"},
      {json{{"mode", "compact"}, {"width", "1240"}},
       "invalid args `width` for command `set_window_mode`: invalid type: string \"1240\", "
       "expected f64"},
      {json{{"mode", "compact"}, {"width", 1}, {"height", true}},
       "invalid args `height` for command `set_window_mode`: invalid type: boolean `true`, "
       "expected f64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_set_window_mode_args(c.args), std::unexpected(c.text)) << c.args.dump();
  }
}

// Bad arguments are rejected as plain text with an empty code, while a failure during the switch
// becomes an error record with the code "internal_error" and the step's message. The first call
// also shows a single given dimension: width 1300 is kept and the height takes its default of 820.
TEST_F(WindowModeTest, CommandAnswersStateOrRejects) {
  using json = nlohmann::json;
  EXPECT_EQ(set_window_mode(lookup, json{{"mode", "expanded"}, {"width", 1300}}),
            (WindowModeState{WindowMode::Expanded, 1300, 820}));
  const auto unknown = set_window_mode(lookup, json{{"mode", "tiny"}});
  EXPECT_EQ(unknown, std::unexpected(SetWindowModeRejection{
                         SetWindowModeRejection::Form::PlainText, "",
                         "invalid args `mode` for command `set_window_mode`: unknown variant "
                         "`tiny`, expected `compact` or `expanded`"}));
  window().failures["set_size"] = "toolkit says no";
  EXPECT_EQ(set_window_mode(lookup, json{{"mode", "compact"}}),
            std::unexpected(SetWindowModeRejection{SetWindowModeRejection::Form::ErrorRecord,
                                                   "internal_error",
                                                   "window resize: toolkit says no"}));
  lookup.window.reset();
  EXPECT_EQ(set_window_mode(lookup, json{{"mode", "compact"}}),
            std::unexpected(SetWindowModeRejection{SetWindowModeRejection::Form::ErrorRecord,
                                                   "internal_error", "main window unavailable"}));
}

}  // namespace window_mode_test
