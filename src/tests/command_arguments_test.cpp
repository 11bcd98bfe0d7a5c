/*
 * Checks how one named argument of a command call is read into a C++ type, and the exact text of
 * the refusal when it cannot be. A test builds a CommandCall for the command `cmd` out of a JSON
 * value, reads a key from it, and compares either the value or the whole error message. The
 * expected message is put together by invalid(), so the wrapper text stands in one place and a
 * test spells out the reason alone. The last test reads two arguments in one go and looks at which
 * refusal comes back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "records/record_reader.h"
#include "src/commands/command_arguments.h"

namespace test_records {
// A record with one text and one number field. The defaulted comparison lets a test compare a
// whole read result with an expected Pair.
struct Pair {
  std::string name;
  std::uint64_t count = 0;
  bool operator==(const Pair&) const = default;
};
}  // namespace test_records

template <>
struct tvq::records::RecordSchema<test_records::Pair> {
  // This name is what the refusals print after "expected", as in "expected struct Pair".
  static constexpr std::string_view name = "struct Pair";
  // The order matters: the array form is matched to the fields by position, so ["a", 2] gives name
  // "a" and count 2.
  static constexpr std::array fields = {
      field<&test_records::Pair::name>("name", ReadRule::required),
      field<&test_records::Pair::count>("count", ReadRule::required),
  };
};

namespace {

using nlohmann::json;
using tvq::commands::Arg;
using tvq::commands::CommandCall;
using tvq::commands::read_arguments;
using tvq::commands::read_command_argument;
using test_records::Pair;

// nlohmann::json turns a braced list of string-led pairs into an object, so {{"k", 1}} arrives
// here as {"k":1}.
CommandCall call_with(json args) { return CommandCall{.name = "cmd", .payload = std::move(args), .response = {}}; }

// Reads an argument that must be refused and returns the error text. If the read succeeds, the
// test is marked failed and an empty string comes back, so error() is not asked of a result that
// holds a value.
template <class T>
std::string refusal(json args, std::string_view key = "k") {
  auto read = read_command_argument<T>(call_with(std::move(args)), key);
  EXPECT_FALSE(read.has_value());
  return read ? std::string() : read.error();
}

std::string invalid(std::string_view reason, std::string_view key = "k") {
  return "invalid args `" + std::string(key) + "` for command `cmd`: " + std::string(reason);
}
// The reason names the command and key again inside the wrapper, so both appear twice in the full
// text.
const std::string missing = invalid("command cmd missing required key k");

TEST(CommandArguments, ReadsEachTypeAndRefusesWithTheReadersMessage) {
  EXPECT_EQ(read_command_argument<std::string>(call_with({{"k", "é"}}), "k"), "é");
  EXPECT_EQ(refusal<std::string>(json::object()), missing);
  EXPECT_EQ(refusal<std::string>({{"k", nullptr}}), invalid("invalid type: null, expected a string"));
  EXPECT_EQ(refusal<std::string>({{"k", 1}}), invalid("invalid type: integer `1`, expected a string"));

  EXPECT_EQ(read_command_argument<bool>(call_with({{"k", false}}), "k"), false);
  EXPECT_EQ(refusal<bool>({{"k", "true"}}), invalid("invalid type: string \"true\", expected a boolean"));
  EXPECT_EQ(refusal<bool>({{"k", nullptr}}), invalid("invalid type: null, expected a boolean"));

  // The largest u64 does not fit a signed 64-bit integer or a double exactly, so this catches a
  // detour through either.
  EXPECT_EQ(read_command_argument<std::uint64_t>(call_with({{"k", UINT64_MAX}}), "k"), UINT64_MAX);
  EXPECT_EQ(read_command_argument<std::uint64_t>(call_with({{"k", 0}}), "k"), 0u);
  // A negative integer has the right kind but is out of range, hence "invalid value"; the fraction
  // and the string below are "invalid type".
  EXPECT_EQ(refusal<std::uint64_t>({{"k", -1}}), invalid("invalid value: integer `-1`, expected u64"));
  EXPECT_EQ(refusal<std::uint64_t>({{"k", 1.5}}), invalid("invalid type: floating point `1.5`, expected u64"));
  EXPECT_EQ(refusal<std::uint64_t>({{"k", "1"}}), invalid("invalid type: string \"1\", expected u64"));
  EXPECT_EQ(refusal<std::uint64_t>(json::object()), missing);
}

TEST(CommandArguments, OptionalArgumentsTakeMissingAndNullAsAbsent) {
  using OptText = std::optional<std::string>;
  // value() unwraps the read first, so an empty optional here means an absent argument and not a
  // refusal.
  EXPECT_EQ(read_command_argument<OptText>(call_with(json::object()), "k").value(), OptText{});
  EXPECT_EQ(read_command_argument<OptText>(call_with({{"k", nullptr}}), "k").value(), OptText{});
  EXPECT_EQ(read_command_argument<OptText>(call_with({{"k", "x"}}), "k").value(), OptText{"x"});
  // Optional excuses absence, not a wrong type; the message names the inner type.
  EXPECT_EQ(refusal<std::optional<bool>>({{"k", "yes"}}), invalid("invalid type: string \"yes\", expected a boolean"));
  EXPECT_EQ(read_command_argument<std::optional<std::uint64_t>>(call_with({{"k", 7}}), "k").value(),
            std::optional<std::uint64_t>{7});
  // An integer is a number.
  EXPECT_EQ(read_command_argument<std::optional<double>>(call_with({{"k", 1300}}), "k").value(), std::optional<double>{1300});
  EXPECT_EQ(read_command_argument<std::optional<double>>(call_with({{"k", nullptr}}), "k").value(), std::optional<double>{});
}

TEST(CommandArguments, RecordsTakeTheObjectAndTheArrayForm) {
  const Pair pair{"a", 2};
  // The unknown field "extra" is ignored.
  EXPECT_EQ(read_command_argument<Pair>(call_with({{"k", {{"name", "a"}, {"count", 2}, {"extra", 0}}}}), "k"), pair);
  EXPECT_EQ(read_command_argument<Pair>(call_with({{"k", json::array({"a", 2})}}), "k"), pair);
  EXPECT_EQ(refusal<Pair>({{"k", nullptr}}), invalid("invalid type: null, expected struct Pair"));
  EXPECT_EQ(refusal<Pair>({{"k", "a"}}), invalid("invalid type: string \"a\", expected struct Pair"));
  EXPECT_EQ(refusal<Pair>({{"k", {{"name", "a"}}}}), invalid("missing field `count`"));
  // One element for two fields is refused by its length, not as a missing field as in the object
  // form.
  EXPECT_EQ(refusal<Pair>({{"k", json::array({"a"})}}), invalid("invalid length 1, expected struct Pair with 2 elements"));
}

TEST(CommandArguments, KeysAreExactAndOnlyObjectsHaveThem) {
  EXPECT_EQ(refusal<std::string>({{"K", "x"}}), missing);
  // An array or null payload has no keys, so it gives the same refusal as an object without the
  // key.
  EXPECT_EQ(refusal<std::string>(json::array({"x"})), missing);
  EXPECT_EQ(refusal<std::string>(nullptr), missing);
  // Duplicate keys in the call's text: the last one wins.
  EXPECT_EQ(read_command_argument<std::string>(call_with(json::parse(R"({"k":"a","k":"b"})")), "k"), "b");
  CommandCall bytes{.name = "cmd", .payload = tvq::commands::RawBytes{{1, 2}}, .response = {}};
  // Even an optional argument is refused here: a bytes payload is an error of the call, not an
  // absent key.
  EXPECT_EQ(read_command_argument<std::optional<std::string>>(bytes, "k").error(),
            invalid("command cmd expected a value for key k but the IPC call used a bytes payload"));
}

TEST(CommandArguments, TheFirstRefusalWinsInDeclaredOrder) {
  using Args = std::tuple<std::string, std::optional<bool>>;
  // Both arguments are bad: "request" is missing and "confirm" has the wrong type. The one listed
  // first is reported.
  auto read = read_arguments<Arg<"request", std::string>, Arg<"confirm", std::optional<bool>>>(
      call_with({{"confirm", "yes"}}));
  EXPECT_EQ(read.error(), invalid("command cmd missing required key request", "request"));
  read = read_arguments<Arg<"request", std::string>, Arg<"confirm", std::optional<bool>>>(
      call_with({{"request", "r"}, {"confirm", "yes"}}));
  // With "request" in place, the refusal of "confirm" comes through.
  EXPECT_EQ(read.error(), invalid("invalid type: string \"yes\", expected a boolean", "confirm"));
  read = read_arguments<Arg<"request", std::string>, Arg<"confirm", std::optional<bool>>>(call_with({{"request", "r"}}));
  EXPECT_EQ(read, (Args{"r", std::nullopt}));
}

}  // namespace
