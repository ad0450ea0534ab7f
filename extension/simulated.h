// A provider that stands where the packet interception stands, for tests: it
// records what the filter tells it, and optionally serves a line protocol on
// a Unix socket through which a test outside the process hands the filter
// flows, reports and DNS answers:
//   "flow ID PID HOST PORT PROTO [NAME]"   → "verdict ID WORD"
//   "report ID statistics|closed IN OUT"   → "ok"
//   "dns HEX"                              → "ok PASS PEEK"
// and every resume arrives as "resume ID WORD".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "extension/filter.h"
#include "framework/result.h"

namespace PurlowFilter {

const char* verdict_word(Verdict v);

class SimulatedProvider final : public Provider {
 public:
  void resume(FlowId flow, Verdict verdict) override;
  void apply(bool enabled) override;
  void newEpoch(uint64_t epoch) override;
  void newGeneration(uint64_t generation) override;

  std::vector<std::pair<FlowId, Verdict>> resumed() const;
  // Waits until at least `n` flows were resumed or `timeout` passed.
  bool wait_resumed(size_t n, std::chrono::milliseconds timeout) const;
  std::optional<bool> applied() const;
  // The last epoch the filter started.
  uint64_t epoch() const;
  // The last generation of program identities it told.
  uint64_t generation() const;

  // Serves the line protocol at `path` for `filter` (one client at a time).
  fw::Result<void> serve(const std::string& path, Filter& filter);
  ~SimulatedProvider() override;

 private:
  void run(Filter& filter);
  std::string handle(Filter& filter, const std::string& line);
  void say(const std::string& line);

  mutable std::mutex m_;
  mutable std::condition_variable resumed_cv_;
  std::vector<std::pair<FlowId, Verdict>> resumed_;
  std::optional<bool> applied_;
  uint64_t epoch_ = 0;
  uint64_t generation_ = 0;
  int listen_ = -1;
  int client_ = -1;
  std::thread thread_;
};

}  // namespace PurlowFilter
