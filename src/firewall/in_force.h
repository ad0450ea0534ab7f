// What another window put in force, set against what this app last sent: the
// rules added, removed and turned the other way, said the way the Firewall
// page says them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firewall/filter.h"
#include "framework/json.h"

namespace filter {

struct RuleChange {
  enum class Kind : uint8_t { added, removed, turned };
  Kind kind;
  InForce::Rule rule;  // as in force; a removed one as it was
  bool operator==(const RuleChange&) const = default;
};

// What the filter holds now, as `told`. A filter that restarted holds what
// it held but no longer says who put it in force: who did stays as heard.
InForce heard(const std::optional<InForce>& before, InForce told);
// Reads a rules table as sent to the filter (null: none) into `out`.
bool read_table(json::Reader& r, std::vector<InForce::Rule>& out);
// The rules of a table as sent to the filter ("{"apps":{…}}"); none when the
// text is empty or not a table.
std::vector<InForce::Rule> table_rules(std::string_view table);
// From `before` to `after`, app by app and host by host in name order.
std::vector<RuleChange> changes(const std::vector<InForce::Rule>& before, const std::vector<InForce::Rule>& after);
// "added Block curl, removed Allow firefox and 3 more": the first `shown`
// changes, with the block list's size first when it differs from `sent_names`
// (the names this app last sent; none: it sent no list). Empty: nothing differs.
std::string describe(const std::vector<RuleChange>& changes, const InForce& in_force,
                     std::optional<uint64_t> sent_names, size_t shown = 3);

}  // namespace filter
