#pragma once
// Readers of what the engine's PowerShell scripts answer and of Codex's
// package.json. The whole text must be one JSON document: white space is
// SP, TAB, LF and CR only; a foreign key's value is skipped however deep it
// nests; at most 127 objects and arrays read into the result are open at
// once. Pure functions: nothing is logged or kept.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/read_error.h"
#include "records/record_reader.h"
#include "records/win_engine_records.h"

namespace tvq::win_engine {

using records::InstalledWindowsCodex;
using records::MsixRemoveReport;
using records::MsixSideloadReport;
using AnswerReadError = records::RecordReadError;

// What activating the registered package needs.
struct RegisteredMsixApp {
  std::string package_family_name;
  std::string app_id;
  friend bool operator==(const RegisteredMsixApp&, const RegisteredMsixApp&) = default;
};

// Whether Windows Update itself is staging the same package.
struct OfflineAppxConflictReport {
  bool active = false;
  std::optional<std::string> activity_id;
  std::optional<std::string> file_id;
  std::string message;
  friend bool operator==(const OfflineAppxConflictReport&, const OfflineAppxConflictReport&) = default;
};

// The administrator-approved recovery process: started, and how it ended.
struct ElevatedRecoveryLaunchReport {
  bool started = false;
  std::int32_t exit_code = -1;
  std::string error;
  friend bool operator==(const ElevatedRecoveryLaunchReport&, const ElevatedRecoveryLaunchReport&) = default;
};

// The two values of Codex's package.json the engine uses.
struct PackageJson {
  std::string version;
  std::optional<std::string> name;
  friend bool operator==(const PackageJson&, const PackageJson&) = default;
};

// One answer record (any type with a RecordSchema), or a plain string.
template <class R>
std::expected<R, AnswerReadError> parse_engine_answer(std::string_view text) {
  if constexpr (records::SchemaRecord<R>) {
    return records::read_record_text<R>(text, R{}, records::NestingRule::read_containers);
  } else {
    return records::read_text_as<R>(text, R{}, records::NestingRule::read_containers);
  }
}

// Any JSON document: integers that fit are exact u64 / i64, other numbers
// doubles; a repeated key keeps its later value.
std::expected<nlohmann::json, AnswerReadError> parse_json_value(std::string_view text);

std::expected<PackageJson, AnswerReadError> parse_package_json(std::string_view bytes);

// A list a script answered as one text joined by commas: the pieces,
// trimmed, empty ones dropped.
std::vector<std::string> split_answer_list(std::string_view joined);

}  // namespace tvq::win_engine

namespace tvq::records {

template <>
struct RecordSchema<InstalledWindowsCodex> {
  using S = InstalledWindowsCodex;
  static constexpr std::string_view name = "struct InstalledWindowsCodex";
  static constexpr std::array fields = {
      field<&S::path>("path", ReadRule::required),
      field<&S::version>("version", ReadRule::required),
      field<&S::arch>("arch", ReadRule::optional),
      field<&S::source>("source", ReadRule::required),
      field<&S::package_family_name>("packageFamilyName", ReadRule::optional),
      field<&S::installed_at>("installedAt", ReadRule::optional_default_absent),
  };
};

template <>
struct RecordSchema<MsixSideloadReport> {
  using S = MsixSideloadReport;
  static constexpr std::string_view name = "struct MsixSideloadReport";
  static constexpr std::array fields = {
      field<&S::success>("success", ReadRule::required),
      field<&S::message>("message", ReadRule::required),
      field<&S::installed>("installed", ReadRule::optional),
      field<&S::fallback_recommended>("fallbackRecommended", ReadRule::required),
      field<&S::raw_error>("rawError", ReadRule::optional),
  };
};

template <>
struct RecordSchema<MsixRemoveReport> {
  using S = MsixRemoveReport;
  static constexpr std::string_view name = "struct MsixRemoveReport";
  static constexpr std::array fields = {
      field<&S::success>("success", ReadRule::required),
      field<&S::message>("message", ReadRule::required),
      field<&S::raw_error>("rawError", ReadRule::optional),
      field<&S::notes>("notes", ReadRule::default_value),
  };
};

template <>
struct RecordSchema<win_engine::RegisteredMsixApp> {
  using S = win_engine::RegisteredMsixApp;
  static constexpr std::string_view name = "struct RegisteredMsixApp";
  static constexpr std::array fields = {
      field<&S::package_family_name>("packageFamilyName", ReadRule::required),
      field<&S::app_id>("appId", ReadRule::required),
  };
};

template <>
struct RecordSchema<win_engine::OfflineAppxConflictReport> {
  using S = win_engine::OfflineAppxConflictReport;
  static constexpr std::string_view name = "struct OfflineAppxConflictReport";
  static constexpr std::array fields = {
      field<&S::active>("active", ReadRule::required),
      field<&S::activity_id>("activityId", ReadRule::optional),
      field<&S::file_id>("fileId", ReadRule::optional),
      field<&S::message>("message", ReadRule::required),
  };
};

template <>
struct RecordSchema<win_engine::ElevatedRecoveryLaunchReport> {
  using S = win_engine::ElevatedRecoveryLaunchReport;
  static constexpr std::string_view name = "struct ElevatedRecoveryLaunchReport";
  static constexpr std::array fields = {
      field<&S::started>("started", ReadRule::required),
      field<&S::exit_code>("exitCode", ReadRule::required),
      field<&S::error>("error", ReadRule::required),
  };
};

template <>
struct RecordSchema<win_engine::PackageJson> {
  using S = win_engine::PackageJson;
  static constexpr std::string_view name = "struct PackageJson";
  static constexpr std::array fields = {
      field<&S::version>("version", ReadRule::required),
      field<&S::name>("name", ReadRule::optional_default_absent),
  };
};

}  // namespace tvq::records
