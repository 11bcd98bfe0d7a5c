#pragma once
// Reading a command's arguments by key from the call's payload, before its
// body runs. The first refusal stops the reading; its text is the plain-text
// rejection of the call:
//   "invalid args `{key}` for command `{name}`: {reason}"
// where a missing key's reason is "command {name} missing required key {key}"
// and a wrongly typed value's reason is the record reader's message.
//
// Optional arguments (std::optional<T>) read a missing key or null as absent.
// Records accept their object and their array form (the record readers).

#include <algorithm>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "records/read_error.h"
#include "records/record_reader.h"
#include "src/commands/command_call.h"

namespace tvq::commands {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);

// How one argument type is read from a present, non-absent value. The
// default is the record framework; types with a reader of their own
// specialise this.
template <class T>
struct ArgumentReader {
  static std::expected<T, records::RecordReadError> read(const nlohmann::json& value) {
    return records::read_value_as<T>(value);
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The argument's value in the payload; null when the key is absent (or the
// payload is not an object: then every key is absent).
const nlohmann::json* find_argument(const nlohmann::json& args, std::string_view key);

template <class T>
std::expected<T, std::string> read_command_argument(const CommandCall& call, std::string_view key) {
  const auto* args = std::get_if<nlohmann::json>(&call.payload);
  if (args == nullptr) return std::unexpected(invalid_args_text(key, call.name, bytes_payload_text(call.name, key)));
  const nlohmann::json* value = find_argument(*args, key);
  if constexpr (IsOptional<T>::value) {
    if (value == nullptr || value->is_null()) return T{};
    auto read = ArgumentReader<typename T::value_type>::read(*value);
    if (!read) return std::unexpected(invalid_args_text(key, call.name, read.error().message));
    return T{std::move(*read)};
  } else {
    if (value == nullptr) return std::unexpected(invalid_args_text(key, call.name, missing_key_text(call.name, key)));
    auto read = ArgumentReader<T>::read(*value);
    if (!read) return std::unexpected(invalid_args_text(key, call.name, read.error().message));
    return std::move(*read);
  }
}

// An argument key as a template parameter: Arg<"token", std::string>.
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <Key K, class T>
struct Arg {
  static constexpr std::string_view key = K.view();
  using type = T;
};

// Reads the arguments in the order given; the first refusal wins.
template <class... A>
std::expected<std::tuple<typename A::type...>, std::string> read_arguments(const CommandCall& call) {
  std::tuple<typename A::type...> values;
  std::string refusal;
  auto read_one = [&]<std::size_t I>() {
    using Entry = std::tuple_element_t<I, std::tuple<A...>>;
    auto read = read_command_argument<typename Entry::type>(call, Entry::key);
    if (!read) {
      refusal = std::move(read.error());
      return false;
    }
    std::get<I>(values) = std::move(*read);
    return true;
  };
  const bool all = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (read_one.template operator()<I>() && ...);
  }(std::index_sequence_for<A...>{});
  if (!all) return std::unexpected(std::move(refusal));
  return values;
}

// A record whose typed reader comes with its domain: the object or the array
// form is taken as it is, any other value is refused as the record would
// refuse it. The name is the record's "struct X".
template <Key Name>
struct PendingRecord {
  nlohmann::json value;
};
std::expected<nlohmann::json, records::RecordReadError> read_pending_record(const nlohmann::json& value,
                                                                            std::string_view name);
template <Key Name>
struct ArgumentReader<PendingRecord<Name>> {
  static std::expected<PendingRecord<Name>, records::RecordReadError> read(const nlohmann::json& value) {
    auto read = read_pending_record(value, Name.view());
    if (!read) return std::unexpected(read.error());
    return PendingRecord<Name>{std::move(*read)};
  }
};

}  // namespace tvq::commands
