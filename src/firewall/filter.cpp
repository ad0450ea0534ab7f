/*
 * Receives the filter program's event texts through the bridge callback, parses each one into a
 * Message, and applies it to the Filter state, the usage log and the rules. `sink` may run on any
 * thread and only queues the text on a channel. `start` attaches the channel's receiver to the
 * app's foreground loop, so `handle` runs there, holding the app only by a weak reference.
 * `handle` applies status and link first, then what is in force along with notices of other
 * people's changes, then traffic and questions, and posts a desktop notification for each new
 * question. `send` and `enable` go to the bridge unless a test sink is installed.
 */
#include "firewall/filter.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <utility>

#include "bridge/bridge.h"
#include "build_settings.h"
#include "framework/channel.h"
#include "framework/utf8.h"
#include "firewall/in_force.h"
#include "firewall/rules.h"
#include "usage/hosts.h"
#include "platform/desktop.h"
#include "platform/clock.h"
#include "usage/store_log.h"

namespace filter {

namespace {

// A pending question expires after 600 seconds.
constexpr int64_t kAskLifetime = 600;
constexpr size_t kBlockedKept = 100;
constexpr size_t kNoticesKept = 5;  // the latest changes made elsewhere that the notice says

// Set once by start; the channel lives for the rest of the process.
std::unique_ptr<fw::Channel<std::string>>& channel() {
  static std::unique_ptr<fw::Channel<std::string>> c;
  return c;
}
// The sending end that `sink` uses from whichever thread the bridge calls it on. It is set in
// `start` before the bridge starts.
fw::Channel<std::string>::Sender tx;

// Reads a JSON array of exactly `n` elements, passing each index to `element`. For example, with
// `n` of 4 and three elements, `count` ends at 3 and the parse fails with "too few elements".
template <class F>
bool tuple_of(json::Reader& r, size_t n, F&& element) {
  size_t count = 0;
  return r.array([&](size_t i) {
    count = i + 1;
    return i < n ? element(i) : r.fail("too many elements");
  }) && (count == n || r.fail("too few elements"));
}

// Each element is a fixed-size tuple: flows have 4 fields (app, host, in, out), blocked has 3
// (app, host, count), and ask and ended have 2 (app, host). Ask and ended share the last branch.
bool read_list(json::Reader& r, Message& m, std::string_view key) {
  return r.array([&](size_t) {
    if (key == "flows") {
      auto& f = m.flows.emplace_back();
      return tuple_of(r, 4, [&](size_t i) {
        return i == 0 ? r.read(std::get<0>(f)) : i == 1 ? r.read(std::get<1>(f)) : i == 2 ? r.read(std::get<2>(f)) : r.read(std::get<3>(f));
      });
    }
    if (key == "blocked") {
      auto& b = m.blocked.emplace_back();
      return tuple_of(r, 3, [&](size_t i) {
        return i == 0 ? r.read(std::get<0>(b)) : i == 1 ? r.read(std::get<1>(b)) : r.read(std::get<2>(b));
      });
    }
    auto& a = (key == "ask" ? m.ask : m.ended).emplace_back();
    return tuple_of(r, 2, [&](size_t i) { return i == 0 ? r.read(a.first) : r.read(a.second); });
  });
}

bool read_in_force(json::Reader& r, InForce& f) {
  return r.object([&](std::string_view k) {
    if (k == "rules") {
      // A null rules value means no table is held. The text is cleared afterwards, so it stays
      // empty and `table_rules` returns no rules.
      f.table = !r.peek_null();
      if (!r.skip_into(f.text)) return false;
      if (!f.table) f.text.clear();
      f.rules = table_rules(f.text);
      return true;
    }
    if (k == "version") return r.read(f.version);
    if (k == "blocked") return r.read(f.blocked);
    if (k == "uid") return r.read(f.uid);
    if (k == "user") return r.read(f.user);
    if (k == "at") return r.read(f.at);
    if (k == "yours") return r.read(f.yours);
    return r.skip();
  });
}

void add_traffic(fw::App& app, const Message& m, int64_t now) {
  if (!m.flows.empty()) {
    store::HostDeltas sums;
    // Traffic is summed per app and `hosts::domain` of the host before it goes to the log, so many
    // flows can become one entry.
    for (const auto& [who, host, in, out] : m.flows) {
      auto& sum = sums[{who, hosts::domain(host)}];
      sum.first += in;
      sum.second += out;
    }
    app.update_global<store::Log>([&](store::Log& log, fw::App&) { log.add_hosts(std::move(sums), false); });
  }
  if (m.blocked.empty()) return;
  app.update_global<store::Log>([&](store::Log& log, fw::App&) {
    // The log counts blocked connections per app only; the host is not used here.
    for (const auto& [who, host, count] : m.blocked) log.add_blocked(who, count);
  });
  app.update_global<Filter>([&](Filter& f, fw::App&) {
    // Each report is appended, then the oldest are dropped until only the last 100 remain.
    for (const auto& [who, host, count] : m.blocked) f.blocked.push_back({now, who, host});
    while (f.blocked.size() > kBlockedKept) f.blocked.pop_front();
  });
}

// Expires old questions and those the filter no longer holds a connection
// for, and keeps the new ones of apps without one pending.
std::vector<Event> add_questions(fw::App& app, const Message& m, int64_t now) {
  std::vector<Event> added;
  app.update_global<Filter>([&](Filter& f, fw::App&) {
    // Expiry runs before the new questions are checked. An app whose old question just timed out,
    // or whose held flows ended, can therefore be asked about again in the same message.
    std::erase_if(f.asks, [&](const Event& e) {
      return now - e.at >= kAskLifetime ||
             std::any_of(m.ended.begin(), m.ended.end(), [&](const auto& over) { return over.first == e.app; });
    });
    // `pending` marks where the older questions end. A new ask is skipped when its app already has
    // one of them.
    size_t pending = f.asks.size();
    for (const auto& [who, host] : m.ask) {
      bool asked = std::any_of(f.asks.begin(), f.asks.begin() + static_cast<ptrdiff_t>(pending),
                               [&](const Event& e) { return e.app == who; });
      if (!asked) added.push_back({now, who, host});
    }
    f.asks.insert(f.asks.end(), added.begin(), added.end());
  });
  return added;
}

}  // namespace

bool available() {
  // Worked out once per process. It needs a bundled install and an existing filter program file
  // under the install folder.
  static const bool found = [] {
    if (!desktop::bundled()) return false;
    struct stat st{};
    return ::stat((std::string(build::INSTALL_DIR) + "/sbin/PurlowFilter").c_str(), &st) == 0;
  }();
  return found;
}

const Event* Filter::question(std::string_view app) const {
  auto it = std::find_if(asks.begin(), asks.end(), [&](const Event& e) { return e.app == app; });
  return it == asks.end() ? nullptr : &*it;
}

FilterState state_of(std::string_view w) {
  if (w == "installing") return FilterState::Installing;
  if (w == "approve") return FilterState::Approve;
  if (w == "allow") return FilterState::Allow;
  if (w == "on") return FilterState::On;
  if (w == "error") return FilterState::Error;
  if (w == "absent") return FilterState::Absent;
  if (w == "stopped") return FilterState::Stopped;
  // Any unknown word counts as Off.
  return FilterState::Off;
}

bool read_json(json::Reader& r, Message& m) {
  return r.object([&](std::string_view k) {
    if (k == "status") return r.read(m.status);
    if (k == "detail") return r.read(m.detail);
    if (k == "connected") return r.read(m.connected);
    if (k == "steers") return r.read(m.steers);
    if (k == "group") return r.read(m.group);
    if (k == "flows" || k == "blocked" || k == "ask" || k == "ended") return read_list(r, m, k);
    if (k == "in_force") return read_in_force(r, m.in_force.emplace());
    return r.skip();
  });
}

void handle(std::string_view text, fw::App& app) {
  Message m;
  if (!json::parse(text, [&](json::Reader& r) { return read_json(r, m); })) return;
  int64_t now = platform::clock().wall();
  if (m.status.has_value() || m.connected.has_value()) {
    app.update_global<Filter>([&](Filter& f, fw::App&) {
      // The detail is replaced only together with a status, so a message without a status keeps
      // the old detail.
      if (m.status) {
        f.state = state_of(*m.status);
        f.detail = m.detail;
      }
      if (m.connected) f.connected = *m.connected;
      // The held connections went with the link: nothing waits for an answer.
      if (m.connected == false) f.asks.clear();
      // Steers and group change only when the message says steers.
      if (m.steers) {
        f.steers = *m.steers;
        f.group = m.group;
      }
    });
  }
  // A table on its way when the link went may never have arrived.
  if (m.connected == false) app.global<Firewall>().sent_from.clear();  // shown nowhere
  if (m.in_force) {
    app.update_global<Filter>([&](Filter& f, fw::App&) {
      // `heard` keeps the earlier author when the filter repeats the same rules and blocked count
      // without a uid.
      InForce now = heard(f.in_force, std::move(*m.in_force));
      // Each change by another window is said under its own author, against
      // what was in force just before it.
      const auto& was = f.in_force;
      // Having no earlier state counts as a change. Its notice text is then empty, because there
      // is nothing to compare against.
      bool changed = !was || was->rules != now.rules || was->blocked != now.blocked;
      if (now.uid && !now.yours && changed)
        f.notices.push_back({now.user, now.at, was ? describe(changes(was->rules, now.rules), now, was->blocked) : ""});
      // At most one notice is pushed per message, so erasing one keeps the latest five.
      if (f.notices.size() > kNoticesKept) f.notices.erase(f.notices.begin());
      f.in_force = std::move(now);
    });
    // Passed on after the update, read back from the global so the rules module sees the merged
    // author.
    rules::take_in_force(app, *app.global<Filter>().in_force);
  }
  add_traffic(app, m, now);
  for (const auto& q : add_questions(app, m, now))
    desktop::post(fmt::format("{} wants to connect to {}", q.app, q.host), std::pair<std::string, std::string>{"ask", q.app});
}

void start(fw::App& app) {
  app.set_global(Filter{});
  // Filter is reset on every call, but the channel is made only once. A copy without the filter
  // program stops here.
  if (!available() || channel()) return;
  channel() = std::make_unique<fw::Channel<std::string>>();
  tx = channel()->sender();
  fw::WeakApp weak = app.weak();
  channel()->receive(app.fg(), [weak](std::string text) {
    // Texts that arrive after the app is gone are dropped.
    if (fw::App* a = weak.get()) handle(text, *a);
  });
  purlow_filter_start(&sink);
}

fw::Result<void> send(bool blocklist, std::string_view text) {
  if (text.size() > kMaxText) return fw::err(bridge::too_large(blocklist, text.size()));
  // A text with a NUL byte is not sent and returns no error; the bridge call takes a C string,
  // which would end at that byte.
  if (text.find('\0') != std::string_view::npos) return {};
  // An installed test sink takes the text even when the filter is not available.
  if (const auto& to = send_sink()) {
    to(blocklist, text);
  } else if (available()) {
    purlow_filter_send(blocklist, std::string(text).c_str());
  }
  return {};
}

SendSink& send_sink() {
  static SendSink to;
  return to;
}

void enable(fw::App& app, bool on) {
  // The request is noted before the call, so a status error that comes back can say which way
  // failed.
  app.update_global<Filter>([on](Filter& f, fw::App&) { f.asked = on; });
  if (const auto& to = enable_sink()) return to(on);
  purlow_filter_enable(on);
}

EnableSink& enable_sink() {
  static EnableSink to;
  return to;
}

void sink(const char* text) {
  // A null text is ignored. The text is converted to UTF-8 lossily and queued, touching no app
  // state, so this can run off the main thread.
  if (text) tx.send(fw::utf8_lossy(text));
}

}  // namespace filter
