/*
 * Describes at compile time how the summary members are read from JSON: the key, the read rule
 * and, where key and member name differ, the member's spelling as a third text. Pointers to
 * members tie the entries to the structs. Both specializations must be declared before a reader
 * first uses RecordSchema for these types.
 */
#pragma once
// Field tables of the account summaries, for the readers of the records that
// carry them. Included by record sources only.

#include "records/account_summary_records.h"
#include "records/record_reader.h"

namespace tvq::records {

template <>
struct RecordSchema<QuorixSubscriptionSummary> {
  using S = QuorixSubscriptionSummary;
  static constexpr std::string_view name = "struct QuorixSubscriptionSummary";
  // Type and length of the array are deduced, so every field() call here must yield the same type,
  // whatever member it points to.
  static constexpr std::array fields = {
      field<&S::id>("id", ReadRule::required),
      field<&S::group_name>("groupName", ReadRule::optional, "group_name"),
      field<&S::status>("status", ReadRule::required),
      field<&S::expires_at>("expiresAt", ReadRule::optional, "expires_at"),
      field<&S::days_remaining>("daysRemaining", ReadRule::required, "days_remaining"),
      field<&S::monthly_used_usd>("monthlyUsedUsd", ReadRule::required, "monthly_used_usd"),
      field<&S::monthly_limit_usd>("monthlyLimitUsd", ReadRule::required, "monthly_limit_usd"),
      field<&S::monthly_remaining_usd>("monthlyRemainingUsd", ReadRule::required, "monthly_remaining_usd"),
  };
};

template <>
struct RecordSchema<QuorixAccountSummary> {
  using S = QuorixAccountSummary;
  static constexpr std::string_view name = "struct QuorixAccountSummary";
  // The optional rule goes to the std::optional members, which account_summary_value may write as
  // null.
  static constexpr std::array fields = {
      field<&S::user_id>("userId", ReadRule::required, "user_id"),
      field<&S::display_name>("displayName", ReadRule::optional, "display_name"),
      field<&S::email>("email", ReadRule::optional),
      field<&S::balance>("balance", ReadRule::required),
      field<&S::subscriptions>("subscriptions", ReadRule::required),
  };
};

}  // namespace tvq::records
