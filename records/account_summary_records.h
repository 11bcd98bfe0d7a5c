#pragma once
// The relay account that a routing sign-in brings back, as the managed state,
// the routing status and the install payload carry it. It never crosses a
// boundary on its own: readers live with the carrying records (see
// account_summary_schema.h), writers come in the two key orders below.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/json_writer.h"

namespace tvq::records {

struct QuorixSubscriptionSummary {
  std::int64_t id = 0;
  std::optional<std::string> group_name;
  std::string status;                     // as the relay words it
  std::optional<std::string> expires_at;  // the relay's own time text
  std::int32_t days_remaining = 0;
  double monthly_used_usd = 0;
  double monthly_limit_usd = 0;
  double monthly_remaining_usd = 0;
  friend bool operator==(const QuorixSubscriptionSummary&, const QuorixSubscriptionSummary&) = default;
};

struct QuorixAccountSummary {
  std::int64_t user_id = 0;
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  double balance = 0;
  std::vector<QuorixSubscriptionSummary> subscriptions;  // in the relay's order
  friend bool operator==(const QuorixAccountSummary&, const QuorixAccountSummary&) = default;
};

// Compact, keys in declared order (inside the routing status).
void write_account_summary(JsonWriter& writer, const QuorixAccountSummary& account);
// In-memory value (inside the managed state, printed with sorted keys).
nlohmann::json account_summary_value(const QuorixAccountSummary& account);

}  // namespace tvq::records
