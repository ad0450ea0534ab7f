// The app's side of the link to the filter program: its state, the events it
// reports (status, link, traffic, questions) and the texts sent to it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/json.h"
#include "framework/result.h"
#include "link/frame.h"

namespace filter {

// How far the filter's setup has come, from the bridge's status words.
// Absent: the filter service does not answer, and whether it filters is not
// known. Stopped: the service went away while filtering was on, so nothing is
// filtered until it answers again.
enum class FilterState : uint8_t {
  Off = 0,
  Installing = 1,
  Approve = 2,
  Allow = 3,
  On = 4,
  Error = 5,
  Absent = 6,
  Stopped = 7
};

FilterState state_of(std::string_view status_word);

// A question waiting for an answer, or a connection that was blocked.
struct Event {
  int64_t at = 0;  // Unix seconds
  std::string app;
  std::string host;
  bool operator==(const Event&) const = default;
};

// What the filter holds, as it last said: the rules in force now (their
// conditions were weighed by the app that sent them), the names of its block
// list, and who changed either last (no uid: not known since it started, nor
// heard before it restarted).
struct InForce {
  struct Rule {
    std::string app;
    std::optional<std::string> host;  // none: the whole app
    bool allow = false;
    bool operator==(const Rule&) const = default;
  };
  std::vector<Rule> rules;
  std::string text;  // the rules table as the filter holds it; empty before any
  // The version of that table, which a table sent names as the one it was
  // made from; none from a filter that does not give one.
  std::optional<std::string> version;
  bool table = false;  // it holds a rules table: one was sent since it was installed
  uint64_t blocked = 0;
  std::optional<uint32_t> uid;
  std::string user;
  int64_t at = 0;  // Unix seconds
  bool yours = false;  // this app's link made that change
  bool operator==(const InForce&) const = default;
};

struct Filter {
  FilterState state = FilterState::Off;
  std::string detail;
  bool connected = false;
  // Whether this user may change the filter's rules and setting, as the
  // filter last said, and the group whose members may.
  bool steers = true;
  std::string group;
  // What the user last asked of the switch (true: turn blocking on); an
  // error says which of the two failed.
  std::optional<bool> asked;
  std::vector<Event> asks;     // pending questions, oldest first
  std::deque<Event> blocked;   // the last 100 blocked connections, oldest first
  std::optional<InForce> in_force;  // none from a filter that does not tell
  // What the filter holds is not this app's own copy and differs from it:
  // another window's change (this user's other windows too), or rules that a
  // restarted filter holds without saying whose.
  bool theirs = false;
  // Another window's change, as this app heard it: who made it, when, and
  // what it did to the rules in force heard just before it (empty: nothing
  // was heard before it).
  struct Notice {
    std::string user;
    int64_t at = 0;
    std::string what;
    bool operator==(const Notice&) const = default;
  };
  // The changes made elsewhere since the notice came, oldest first; gone
  // once what is in force is this app's own again.
  std::vector<Notice> notices;

  // Nothing of this app's own goes over what is in force until the user here
  // makes a change, which puts the whole copy in.
  bool overruled() const { return steers && theirs; }

  // The question pending for `app`, if any: its connection is held until
  // the user answers.
  const Event* question(std::string_view app) const;
};

// One event text as the app reads it. Each element of the lists keeps its
// full (app, host) pair, empty texts included.
struct Message {
  std::optional<std::string> status;
  std::string detail;
  std::optional<bool> connected;
  std::optional<bool> steers;
  std::string group;
  std::vector<std::tuple<std::string, std::string, uint64_t, uint64_t>> flows;  // app, host, in, out
  std::vector<std::tuple<std::string, std::string, uint64_t>> blocked;         // app, host, count
  std::vector<std::pair<std::string, std::string>> ask;                        // app, host
  std::vector<std::pair<std::string, std::string>> ended;                      // app, host: its held flows went
  std::optional<InForce> in_force;
};

bool read_json(json::Reader& r, Message& m);

// Whether this copy can block at all: it is installed, with the filter program.
bool available();
// Sets Filter to its start value and, when available, starts the bridge and
// the task that applies its events on the main thread.
void start(fw::App& app);
// The bridge's two calls that tests replace: what `send` and `enable` hand
// their arguments to instead of the bridge while a guard lives.
using SendSink = std::function<void(bool blocklist, std::string_view text)>;
using EnableSink = std::function<void(bool on)>;
SendSink& send_sink();
EnableSink& enable_sink();

// Installs `to` in the slot that `slot()` returns while it lives.
template <class Sink, Sink& (*slot)()>
class Replaced {
 public:
  explicit Replaced(Sink to) : previous_(std::exchange(slot(), std::move(to))) {}
  ~Replaced() { slot() = std::move(previous_); }
  Replaced(const Replaced&) = delete;
  Replaced& operator=(const Replaced&) = delete;

 private:
  Sink previous_;
};

// The largest text the link to the filter program carries.
inline constexpr size_t kMaxText = frame::kMaxPayload;
// A rules table (false) or a block list (true) for the filter program. A
// text larger than the link carries is refused here, with the reason; the
// filter keeps the one it has.
fw::Result<void> send(bool blocklist, std::string_view text);
// Test seam: `send` hands its texts to the guard's sink, whether or not this
// copy can block.
using ScopedSend = Replaced<SendSink, send_sink>;
// Asks the bridge to turn filtering on or off, and notes what was asked; the
// outcome comes back as status events.
void enable(fw::App& app, bool on);
// Test seam: `enable` hands its calls to the guard's sink.
using ScopedEnable = Replaced<EnableSink, enable_sink>;
// The bridge's callback: any thread, never blocks.
void sink(const char* text);
// Applies one event text.
void handle(std::string_view text, fw::App& app);

}  // namespace filter
