/*
 * Binds each record type used as a command argument to the function that parses it from JSON. A
 * handler names the type in an Arg, and the ArgumentReader specialization for that type inherits a
 * static read from ReaderFunction, which forwards to the bound function. A new argument record
 * needs its own specialization here.
 */
#pragma once
// The records that command arguments are read as, each through its own
// reader (object or array form; enumerations as their text or a one-key
// object).

#include "records/codex_config_records.h"
#include "records/operation_argument_records.h"
#include "records/operation_records.h"
#include "records/routing_input_records.h"
#include "records/shell_records.h"
#include "src/commands/command_arguments.h"

namespace tvq::commands {

// The reader is a template argument, so it is fixed at compile time and adds no state to the
// specialization. Its result must convert to the expected type declared by read.
template <class T, auto Reader>
struct ReaderFunction {
  static std::expected<T, records::RecordReadError> read(const nlohmann::json& value) { return Reader(value); }
};

// A full specialization must be declared before the first use that would instantiate it, so a
// source file has to include this header before it reads such an argument.
template <>
struct ArgumentReader<records::WindowMode>
    : ReaderFunction<records::WindowMode, &records::read_window_mode_value> {};
template <>
struct ArgumentReader<records::OperationKind>
    : ReaderFunction<records::OperationKind, &records::read_operation_kind_value> {};
template <>
struct ArgumentReader<records::OperationResumeKind>
    : ReaderFunction<records::OperationResumeKind, &records::read_operation_resume_kind_value> {};
template <>
struct ArgumentReader<records::FrontendErrorPayload>
    : ReaderFunction<records::FrontendErrorPayload, &records::read_frontend_error_payload_value> {};
template <>
struct ArgumentReader<records::WinPerformExpectation>
    : ReaderFunction<records::WinPerformExpectation, &records::read_win_perform_expectation_value> {};
template <>
struct ArgumentReader<records::HistoricalWinExpectation>
    : ReaderFunction<records::HistoricalWinExpectation, &records::read_historical_win_expectation_value> {};
template <>
struct ArgumentReader<records::MacPerformResumeExpectation>
    : ReaderFunction<records::MacPerformResumeExpectation, &records::read_mac_perform_resume_expectation_value> {};
template <>
struct ArgumentReader<records::AncillaryRetryRequest>
    : ReaderFunction<records::AncillaryRetryRequest, &records::read_ancillary_retry_request_value> {};
template <>
struct ArgumentReader<records::QuorixConfigInput>
    : ReaderFunction<records::QuorixConfigInput, &records::read_quorix_config_input_value> {};

template <>
struct ArgumentReader<records::CodexBasicConfigInput>
    : ReaderFunction<records::CodexBasicConfigInput, &records::read_codex_basic_config_input_value> {};
template <>
struct ArgumentReader<records::CodexMcpServerInput>
    : ReaderFunction<records::CodexMcpServerInput, &records::read_codex_mcp_server_input_value> {};

}  // namespace tvq::commands
