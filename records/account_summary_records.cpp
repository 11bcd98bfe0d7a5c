/*
 * Turns an account summary into JSON in two ways: streamed through a JsonWriter in the order of
 * the calls, or built as an nlohmann value, whose objects sort their keys. Each way has a function
 * for the account that calls a helper per subscription, in list order. The key names are spelled
 * out in both, so a renamed or added field must be changed in both and in the RecordSchema tables.
 */
#include "records/account_summary_records.h"

#include <nlohmann/json.hpp>

namespace tvq::records {
namespace {

// Absent text becomes null, so the key stays in the object. Both branches are json because the
// conditional needs a common type.
nlohmann::json optional_text_value(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

void write_subscription(JsonWriter& w, const QuorixSubscriptionSummary& s) {
  w.begin_object();
  w.member("id", s.id);
  w.member("groupName", s.group_name);
  w.member("status", s.status);
  w.member("expiresAt", s.expires_at);
  w.member("daysRemaining", std::int64_t{s.days_remaining});
  w.member("monthlyUsedUsd", s.monthly_used_usd);
  w.member("monthlyLimitUsd", s.monthly_limit_usd);
  w.member("monthlyRemainingUsd", s.monthly_remaining_usd);
  w.end_object();
}

nlohmann::json subscription_value(const QuorixSubscriptionSummary& s) {
  return nlohmann::json::object({
      {"id", s.id},
      {"groupName", optional_text_value(s.group_name)},
      {"status", s.status},
      {"expiresAt", optional_text_value(s.expires_at)},
      {"daysRemaining", std::int64_t{s.days_remaining}},
      {"monthlyUsedUsd", s.monthly_used_usd},
      {"monthlyLimitUsd", s.monthly_limit_usd},
      {"monthlyRemainingUsd", s.monthly_remaining_usd},
  });
}

}  // namespace

void write_account_summary(JsonWriter& w, const QuorixAccountSummary& account) {
  w.begin_object();
  w.member("userId", account.user_id);
  w.member("displayName", account.display_name);
  w.member("email", account.email);
  w.member("balance", account.balance);
  w.key("subscriptions");
  w.begin_array();
  for (const auto& subscription : account.subscriptions) write_subscription(w, subscription);
  w.end_array();
  w.end_object();
}

nlohmann::json account_summary_value(const QuorixAccountSummary& account) {
  // Starts as an array so that an account without subscriptions gives []; a default json value
  // would stay null.
  nlohmann::json subscriptions = nlohmann::json::array();
  for (const auto& subscription : account.subscriptions) subscriptions.push_back(subscription_value(subscription));
  return nlohmann::json::object({
      {"userId", account.user_id},
      {"displayName", optional_text_value(account.display_name)},
      {"email", optional_text_value(account.email)},
      {"balance", account.balance},
      {"subscriptions", std::move(subscriptions)},
  });
}

}  // namespace tvq::records
