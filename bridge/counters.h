// The sampler's source of per-process bytes: PurlowFilter's counters (every
// protocol, whole process lives), read over the link once per reading; while
// the filter cannot be reached or does not count, the socket source stands in.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "bridge/client.h"
#include "link/counters.h"
#include "platform/sockets.h"

namespace bridge {

// The table in the text the sampler parses: a process line per process, and
// per remote host a connection line with that host as its remote end.
std::string nettop_text(const counters::Table& table);

class ServiceCounters final : public platform::ProcessCounters {
 public:
  // `fallback` is used while the filter at `socket` (owned by `owner`) is
  // away or not counting.
  ServiceCounters(std::string socket, uid_t owner, platform::ProcessCounters& fallback);
  ~ServiceCounters() override;

  std::optional<std::string> nettop() override;
  std::optional<std::string> path(int32_t pid) override { return fallback_.path(pid); }
  uint64_t epoch() const override { return epoch_; }
  // While the filter is away (no socket to connect to), the fallback's.
  bool still() override;

 private:
  // The filter's table; none when it cannot be had now.
  std::optional<counters::Table> ask();
  // Uses the filter (true) or the fallback: a change of source, or a new
  // link to the filter (whose counts may have restarted), starts a new epoch.
  void use(bool service, bool new_link);

  std::string socket_;
  uid_t owner_;
  platform::ProcessCounters& fallback_;
  std::unique_ptr<LinkClient> client_;
  bool service_ = false;
  uint64_t epoch_ = 0;
};

}  // namespace bridge
