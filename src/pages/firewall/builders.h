// The Firewall page's small builders, which the app inspector, the waiting
// rows, the app page and the Settings page share, and the queries behind the
// apps tree. Each builder returns one element and keeps no state; clicks go
// to the rule operations.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "firewall/filter.h"
#include "firewall/rules.h"
#include "framework/element.h"
#include "kit/theme.h"
#include "usage/store_log.h"

struct Networks;

namespace firewall {

using theme::Theme;

// The standing a row shows: no rule applies, allowed by a rule, or blocked by
// a rule in force.
enum class Verdict : uint8_t { None, Allowed, Blocked };
// The verdicts of one render: blocked when a deny rule of exactly the app and
// host is in force at `now`, else allowed when an allow rule of exactly the
// app and host exists, in force or not. The rules are sorted by the hash of
// their app once, so that each row looks at its own app's rules only. Lives
// no longer than the record and `now`.
class Verdicts {
 public:
  Verdicts(const Firewall& fw, const Now& now);
  Verdict of(std::string_view app, const std::optional<std::string>& host) const;

 private:
  const Now& now_;
  std::vector<std::pair<size_t, const Rule*>> rules_;  // by the hash of the app, then in stored order
};

// The status colours, the same in both palettes.
fw::Hsla red();
fw::Hsla green();
fw::Hsla amber();
// The width an app's name keeps in a row: its pills or the answers beside it
// give way, or wrap, before it does.
inline constexpr float NAME_ROOM = 96;

// The page's cards: `card` background, a 1 px `border` line, corners of 12,
// a column.
fw::Element panel(fw::ElementId id, const Theme& t);
fw::Element btn(fw::ElementId id, std::string label, const Theme& t);
fw::Element note(std::string text, const Theme& t);
fw::Element title(std::string text);
fw::Element solid(fw::ElementId id, std::string label, fw::Hsla colour);
// Looks clickable; the caller adds the click.
fw::Element check_row(fw::ElementId id, std::string label, bool ticked, const Theme& t);
fw::Element verdict_dot(bool allowed);
fw::Element meter(uint64_t down, uint64_t up, uint64_t max, const Theme& t);
fw::Element bytes_col(uint64_t down, uint64_t up, fw::Hsla colour);
// The block/allow switch of an app (no host) or of one of its hosts; segment
// ids (name, 2 × number + side), side 0 blocks and 1 allows.
fw::Element switch_xv(const std::string& name, int64_t number, Verdict v, const Theme& t, const std::string& app,
                      const std::optional<std::string>& host);
// A blank as wide as `switch_xv`: a row without a switch keeps its columns
// in line with the rows that have one.
fw::Element no_switch();
// One rule with its pills and, when `removable`, a remove button (id (name, number)).
fw::Element rule_row(const std::string& name, int64_t number, const Rule& rule, const Networks& networks,
                     const Theme& t, bool removable = true);

// The apps of the days by bytes, then every app named by a rule or by a
// blocked count at zero bytes; and the blocked counts per app.
struct AppsIn {
  store::UsageList apps;
  std::map<std::string, uint64_t, std::less<>> blocked;
};
AppsIn apps_in(store::DaySet days, const Firewall& fw);
// The app's hosts of the days by bytes, then the hosts its rules name at zero.
store::UsageList hosts_of(store::DaySet days, const std::string& app, const Firewall& fw);

// `button` (id `id`) answering the question `q` with `action` ("allow",
// "block" or "block-here") as the notification would; it takes no click for a
// moment after it lands under a press (see steady.h).
fw::Element answer(fw::Element button, const fw::ElementId& id, const filter::Event& q, const char* action);
// One row per pending question: the app, the host it wants, "Block" and
// "Allow" (ids ("ask-deny", i) and ("ask-allow", i)), and with `here` (a
// network is current) "Block here" (("ask-here", i)), which blocks the app on
// that network only. A click answers as the notification would: an app-wide
// rule, which also drops the question.
std::vector<fw::Element> ask_rows(const std::vector<filter::Event>& asks, bool here, const Theme& t);

}  // namespace firewall
