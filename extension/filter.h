// PurlowFilter::Filter: the filter's state. The provider hands it flows, DNS
// data and reports; the service hands it each user's app connection, rules and
// block list; every 2 seconds, while there is news or a flow held, the report
// tick drops expired held flows and sends each app the traffic event of what
// it may see. The rules and the block list are an immutable
// snapshot that flows are decided against without a lock; the flows'
// bookkeeping is behind one lock, the programs and their pins behind another,
// the names learnt from DNS behind a third.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extension/blocklist.h"
#include "extension/blocklist_decoder.h"
#include "extension/dns.h"
#include "extension/folder.h"
#include "extension/identity.h"
#include "extension/names.h"
#include "extension/pins.h"
#include "extension/provider.h"
#include "extension/resolvers.h"
#include "extension/rules.h"
#include "framework/executor.h"
#include "framework/result.h"

namespace PurlowFilter {

// Who is behind a client: its user, and whether that user may steer the
// filter (change its rules, which is how a question is answered).
struct Viewer {
  uid_t uid = 0;
  bool steers = true;
};

// The users whose processes' flows are theirs alone (the regular users). The
// flows of any other process (root's, a system account's, or of no known
// user) are the machine's, seen by the clients that steer.
using UserRanges = std::vector<std::pair<uid_t, uid_t>>;
// Whether `viewer` sees the traffic of `uid`'s processes: its own, and the
// machine's when it steers.
bool sees(const Viewer& viewer, uid_t uid, const UserRanges& users);

// The app's connection as the filter sees it: the receiver of traffic events.
class Client {
 public:
  virtual ~Client() = default;
  virtual void events(std::string_view bytes) = 0;
};

// A paused flow waiting for the user's answer.
struct Held {
  FlowId flow;
  uid_t uid;  // the user of the flow's process
  std::string app;
  std::string host;
  std::string ip;
  bool apple;
  fw::Duration since;  // monotonic time of the pause
  std::vector<std::string> names;  // every name the flow's address goes by
};

// An (app, host) pair of one user's processes: the key of the per-tick counts.
// Kept as two texts, so every element of an event has both in full, whatever
// they hold.
struct Key {
  uid_t uid;
  std::string app;
  std::string host;
  bool operator==(const Key&) const = default;
};
// A key's parts, to look a key up without copying them.
struct KeyView {
  uid_t uid;
  std::string_view app;
  std::string_view host;
  bool operator==(const KeyView&) const = default;
};
struct KeyHash {
  using is_transparent = void;
  size_t operator()(const Key& k) const { return (*this)(KeyView{k.uid, k.app, k.host}); }
  size_t operator()(const KeyView& k) const;
};
struct KeyEqual {
  using is_transparent = void;
  static KeyView view(const Key& k) { return {k.uid, k.app, k.host}; }
  static KeyView view(const KeyView& k) { return k; }
  bool operator()(const auto& a, const auto& b) const { return view(a) == view(b); }
};

// A flow's verdict; with the epoch it stands in where the rules allowed it
// outright: until the epoch ends, the same process's next flows to the same
// address would be allowed alike, so the provider may let them through itself
// (and hand them to `admitted`). With the generation of program identities
// too where the program's identity rests on its file alone (see
// Source::by_file): until either ends, so would any process's that runs the
// same file, unchanged, as the same user.
struct FlowVerdict {
  Verdict verdict = Verdict::allow;
  std::optional<uint64_t> epoch;
  std::optional<uint64_t> generation;
};

inline constexpr size_t kMaxSources = 5001;
inline constexpr size_t kMaxNames = 20001;
// Tracked flows, by the filter and by the provider alike; past that the table
// starts afresh (only byte counts are lost).
inline constexpr size_t kMaxOpen = 16384;
// Flows held for an answer at once; past that a flow to ask about is refused
// as an unanswered one is: a flood of questions holds no more.
inline constexpr size_t kMaxHeld = 4096;
inline constexpr double kTick = 2.0;   // seconds between reports
inline constexpr double kHold = 20.0;  // seconds a paused flow waits for an answer
inline constexpr double kMinLifetime = 60.0;  // seconds a learnt name lasts at least, whatever its answer says
inline constexpr double kPinsEvery = 5.0;  // seconds at least between two writes of the pins

// Files in the folder.
inline constexpr const char* kRulesFile = "rules.json";
inline constexpr const char* kBlocklistFile = "blocklist.bin";  // as held: see blocklist.h
inline constexpr const char* kJsonBlocklistFile = "blocklist.json";  // as earlier versions stored it
inline constexpr const char* kPinsFile = "apps.json";
inline constexpr const char* kEnabledFile = "enabled.json";

class Filter : public std::enable_shared_from_this<Filter> {
 public:
  // Make it with std::make_shared: the report tick holds it weakly.
  // `resolvers`: the resolv.conf files that name the resolvers to trust.
  Filter(Folder& folder, fw::Foreground& loop, CodeIdentity& identity,
         std::vector<std::string> resolvers = kResolverFiles);
  // Stores pins the loop has not stored yet.
  ~Filter();

  // Reads the folder and applies the stored filtering setting to the
  // provider. Foreground thread. The report tick runs on a 2 s grid from
  // now, at the ticks that have something to do.
  void start(std::weak_ptr<Provider> provider);

  // The provider's callbacks.
  // Whether `ip` (canonical) is one of the configured DNS resolvers: UDP to
  // its port 53 is DNS to be read, not a flow to decide.
  bool resolver(std::string_view ip) { return resolvers_.contains(ip); }
  Verdict newFlow(const Flow& flow) { return decideFlow(flow).verdict; }
  FlowVerdict decideFlow(const Flow& flow);
  // A flow the provider let through on an allow of the current epoch: tracked
  // and counted like an allowed one. False when its program is still being
  // identified (it is then not counted).
  bool admitted(const Flow& flow);
  DataVerdict inbound(std::string_view bytes);
  // Gives each address of a DNS answer its names.
  void learn(std::vector<DnsAddress> answers);
  // Takes back the names an answer gave (a second answer to its query gave
  // others): one of the two was forged.
  void unlearn(std::vector<DnsAddress> answers);
  void report(const Report& report);

  // The users whose flows are their own; before `start`. None (the default):
  // every flow is the machine's.
  void users(UserRanges ranges) { users_ = std::move(ranges); }
  // The service: each verified connection becomes a client, which gets the
  // events of its own user's processes and, when it steers, the machine's;
  // a flow to ask about waits only while a client that steers sees it.
  void accept(std::shared_ptr<Client> client, Viewer viewer = {});
  void invalidated(const Client* client);
  bool hello() const { return true; }
  // Puts a rules table in force; false (nothing changed) when it does not decode.
  bool setRules(std::string_view bytes);
  // A block list as it arrives, piece by piece: each piece is read as it
  // comes, so that the text is never held whole.
  class BlocklistPush {
   public:
    void feed(std::string_view piece) { decoder_.feed(piece); }

   private:
    friend class Filter;
    BlocklistDecoder decoder_;
  };
  std::unique_ptr<BlocklistPush> blocklist_push() { return std::make_unique<BlocklistPush>(); }
  // Stores a whole pushed list and puts the stored one in force; a text that
  // is not a block list, or a list that could not be stored, changes nothing
  // (false).
  bool setBlocklist(std::unique_ptr<BlocklistPush> push);
  void setBlocklist(std::string_view bytes);  // a whole text at once
  // Stores the filtering setting and applies it; on failure the old one stays.
  fw::Result<void> enable(bool on);
  bool enabled() const;
  // The rules table in force as it was sent (empty before any), and the
  // number of names the block list in force holds.
  std::string rules_text() const { return folder_.read(kRulesFile).value_or(""); }
  size_t blocked_names() const { return policy_.load()->blocked->size(); }

  // The program behind a flow. A name seen for the first time is pinned; the
  // pins file is then written on the loop, never on the calling thread, and
  // at most once every kPinsEvery seconds.
  Source source(const Flow& flow);
  // The package lists or the signers list changed: a program file may be
  // another program now, so no program approval made before stands.
  void lists_changed() { regenerate(); }
  // The identity can now name programs it was still working on: the flows
  // held for them are decided and resumed.
  void identified();
  // One report tick: expired held flows dropped, the event sent.
  void tick();

  // For tests and benchmarks: the state under the lock.
  size_t held_count() const;
  size_t open_count() const;
  size_t names_count() const;
  size_t sources_count() const;
  std::vector<std::string> names_of(const std::string& ip);
  TextMap<std::string> pins() const;

 private:
  struct Open {
    uid_t uid;
    std::string app;
    std::string host;
    uint64_t i = 0;
    uint64_t o = 0;
  };
  struct Member {
    std::shared_ptr<Client> client;
    Viewer viewer;
  };
  struct Flushed {
    std::vector<std::pair<std::shared_ptr<Client>, std::string>> events;  // one per client with news
    std::vector<FlowId> drops;
  };
  // What flows are decided against: replaced whole, never changed.
  struct Policy {
    std::shared_ptr<const Rules> rules;
    std::shared_ptr<const Blocklist> blocked;
  };

  // The list stored in the folder; none when there is none or it cannot be read.
  std::optional<Blocklist> stored_blocklist();
  // The list an earlier version stored as JSON, stored again as now.
  std::optional<Blocklist> converted_blocklist();
  // Writes the list to the folder and takes it from the file written.
  fw::Result<Blocklist> store_blocklist(Blocklist::Runs runs);
  Verdict track(FlowId flow, uid_t uid, std::string app, std::string host);  // lock held
  // Whether a connected client may answer a question about `uid`'s flow. Lock held.
  bool answerable(uid_t uid) const;
  // The event of this tick for `viewer`, with the questions that `ended`;
  // none when it has no news. Lock held.
  std::optional<std::string> event_for(const Viewer& viewer, const std::vector<Key>& ended) const;
  // The questions told that no held flow stands behind any more, taken off
  // the list. Lock held.
  std::vector<Key> ended_questions();
  // The bookkeeping of a flow once decided: tracked, counted as blocked, or
  // held for the user's answer. Lock held.
  Verdict settle(Held flow, Decision decision);
  // The flow's source; none when the flow now waits for its program to be
  // identified.
  std::optional<Source> known_source(const Flow& flow);
  // The hosts a flow is decided by, the one it is reported under first: the
  // name the app gave, else the names its address got, else the address.
  std::vector<std::string> hosts_for(const Flow& flow, const std::string& ip);
  // Publishes a policy; returns the one it replaces, to be freed outside the
  // lock. Lock held.
  std::shared_ptr<const Policy> publish(std::shared_ptr<const Rules> rules, std::shared_ptr<const Blocklist> blocked);
  // Starts a new epoch and tells the provider.
  void renew();
  // Starts a new generation of program identities and tells the provider.
  void regenerate();
  // Tells the provider the current generation.
  void tell_generation();
  uint64_t repinned(uint64_t generation);
  // Writes the pins, or has the loop write them once kPinsEvery has passed
  // since the last write. Loop thread.
  void store_pins_soon();
  void store_pins();  // loop thread
  Flushed flush();                                                               // lock held
  void resume(const std::vector<std::pair<FlowId, Verdict>>& flows);
  // Has the tick run at the next point of its grid, unless it is due already. Lock held.
  void wake_tick();
  void schedule_tick();  // loop thread
  // Whether the tick must run again: something held or gathered since it ran.
  bool tick_again();
  uint64_t next_version() { return ++version_; }

  Folder& folder_;
  fw::Foreground& loop_;
  CodeIdentity& identity_;
  std::weak_ptr<Provider> provider_;
  std::atomic<uint64_t> version_{0};  // orders the snapshots written to the folder
  std::mutex updates_;                // one rules, block list or setting change at a time

  std::mutex epoch_lock_;              // the provider learns the epochs and generations in order
  std::atomic<uint64_t> epoch_{0};     // changed after the policy or the names it counts
  std::atomic<uint64_t> generation_{0};  // of program identities: changed after a pin or a list

  // Read without a lock; replaced under `lock_`, so a flow that still holds
  // the one in force under the lock was decided by the rules in force.
  std::atomic<std::shared_ptr<const Policy>> policy_;

  Resolvers resolvers_;
  mutable std::mutex names_lock_;
  Names names_{kMaxNames};  // from the resolvers' answers

  mutable std::mutex sources_lock_;  // guards the three below
  std::unordered_map<std::string, Source> sources_;
  Pins pins_;
  bool pins_posted_ = false;  // a write of the pins waits on the loop
  std::optional<fw::Duration> pins_written_;  // monotonic time of the last write; loop thread

  UserRanges users_;

  mutable std::mutex lock_;  // guards everything below
  std::vector<Member> clients_;
  bool enabled_ = false;
  std::unordered_map<FlowId, Open> open_;
  std::vector<Held> held_;
  std::vector<Flow> waiting_;  // paused until the identity knows their program
  std::atomic<uint64_t> identified_{0};  // counts `identified`; changed under the lock
  std::unordered_map<Key, std::pair<uint64_t, uint64_t>, KeyHash, KeyEqual> flows_;
  std::unordered_map<Key, uint64_t, KeyHash> blocks_;
  std::vector<Key> asks_;
  std::vector<Key> questions_;  // told, until no held flow stands behind them
  bool tick_due_ = false;  // the tick is scheduled, or posted to be
  fw::Duration ticks_from_{};  // monotonic time of the start: the tick's grid
};

}  // namespace PurlowFilter
