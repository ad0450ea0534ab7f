// Which rules in force a rules table was made from. The filter gives out a
// version with the rules it holds; a table an app sends names the version it
// was made from as its first key, "from", which the filter takes off before
// it stores the table. A table made from other rules than those in force is
// refused, so no app puts a stale copy over a newer change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace frame {

// The version of the rules table `table` as stored: 16 hex digits of a hash
// of its bytes. Equal tables are one version, so a restarted filter gives
// out the version it gave before.
std::string rules_version(std::string_view table);

// The set_rules payload of `table` (a JSON object) made from `version`.
std::string made_from(std::string_view version, std::string_view table);

struct Based {
  std::optional<std::string> from;  // none: the table names no version
  std::string table;                // as it is stored
};
// A set_rules payload split into the version it names and the table.
Based based(std::string_view payload);

}  // namespace frame
