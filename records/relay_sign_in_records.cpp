/*
 * Connects the relay sign-in records to the generic record reader and the JSON writer. The field
 * tables drive all reading; a redemption file is read from text, while relay answers are read from
 * a parsed body after an optional wrapper is removed. Writing builds a JSON value first and prints
 * it, so it does not use the tables and its keys must be kept in step with them by hand.
 */
#include "records/relay_sign_in_records.h"

#include <nlohmann/json.hpp>

#include "records/json_writer.h"
#include "records/record_reader.h"

namespace tvq::records {

// The keys must equal those in redemption_state_value, or a written file could not be read back.
// Every row is required, so a file lacking one is refused, while unknown keys are skipped.
template <>
struct RecordSchema<RedemptionState> {
  using S = RedemptionState;
  static constexpr std::string_view name = "struct RedemptionState";
  static constexpr std::array fields = {
      field<&S::private_key>("private_key", ReadRule::required),
      field<&S::public_key>("public_key", ReadRule::required),
      field<&S::idempotency_key>("idempotency_key", ReadRule::required),
  };
};

// Stands before the two response tables because their rows read an EncryptedBundle, and a
// specialisation must be declared before its first use.
template <>
struct RecordSchema<EncryptedBundle> {
  using S = EncryptedBundle;
  static constexpr std::string_view name = "struct EncryptedBundle";
  // Row order matters too: the reader also accepts an array, so a list of three strings fills
  // wrapped_key, iv and ciphertext in that order.
  static constexpr std::array fields = {
      field<&S::wrapped_key>("wrapped_key", ReadRule::required),
      field<&S::iv>("iv", ReadRule::required),
      field<&S::ciphertext>("ciphertext", ReadRule::required),
  };
};

template <>
struct RecordSchema<RedeemResponse> {
  static constexpr std::string_view name = "struct RedeemResponse";
  static constexpr std::array fields = {
      field<&RedeemResponse::encrypted_bundle>("encrypted_bundle", ReadRule::required),
  };
};

template <>
struct RecordSchema<DesktopExchangeResponse> {
  static constexpr std::string_view name = "struct DesktopExchangeResponse";
  static constexpr std::array fields = {
      field<&DesktopExchangeResponse::encrypted_bundle>("encrypted_bundle", ReadRule::required),
  };
};

namespace {

// The relay may wrap its answer in `data`; a `data` that is present is never
// passed over for the rest of the body.
const nlohmann::json& answer_record(const nlohmann::json& body) {
  if (body.is_object()) {
    const auto& members = body.get_ref<const nlohmann::json::object_t&>();
    // A body of {"data": null, "encrypted_bundle": {...}} yields the null, which the record reader
    // then refuses. The result refers into the body and is not a copy, so the body must outlive
    // its use.
    if (const auto data = members.find("data"); data != members.end()) return data->second;
  }
  return body;
}

}  // namespace

std::expected<RedemptionState, RecordReadError> read_redemption_state_text(std::string_view text) {
  return read_record_text<RedemptionState>(text);
}

nlohmann::json redemption_state_value(const RedemptionState& state) {
  return nlohmann::json::object({
      {"private_key", state.private_key},
      {"public_key", state.public_key},
      {"idempotency_key", state.idempotency_key},
  });
}

// The writer appends to out, which therefore has to be declared before it.
std::string write_redemption_state(const RedemptionState& state) {
  std::string out;
  JsonWriter writer(out, JsonStyle::pretty);
  writer.json_value(redemption_state_value(state));
  return out;
}

// The record is returned by value, so nothing in the result points back into the body.
std::expected<RedeemResponse, RecordReadError> read_redeem_answer(const nlohmann::json& body) {
  return read_record_value<RedeemResponse>(answer_record(body));
}

std::expected<DesktopExchangeResponse, RecordReadError> read_desktop_exchange_answer(const nlohmann::json& body) {
  return read_record_value<DesktopExchangeResponse>(answer_record(body));
}

}  // namespace tvq::records
