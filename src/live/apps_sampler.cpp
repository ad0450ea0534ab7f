// The sampler's loop: a reading and its differences on the background
// executor every 5 seconds, the updates on the main thread.
#include <atomic>
#include <memory>

#include "live/apps_sampler.h"
#include "firewall/filter.h"
#include "framework/utf8.h"
#include "networks/networks.h"
#include "platform/sockets.h"
#include "usage/store_log.h"
#include "live/watch.h"

namespace apps {
namespace {

constexpr double PERIOD = 5.0;

struct Loop {
  Sink sink;
  // The reading's side, touched by one pass at a time (while `busy`).
  std::optional<Sample> previous;  // the last good reading
  uint64_t epoch = 0;              // the source's epoch of `previous`
  bool shown = false;              // the last pass handed over had apps, which Live shows
  std::atomic<bool> busy{false};   // a pass has started and not ended
};

// What a reading brings the main thread.
struct Found {
  Pass result;
  hosts::AppIpBytes by_address;
};

// On the background pool: the reading and its differences from the last one;
// none when the main thread would change nothing (a failed reading, a
// baseline, nothing moved while Live shows nothing), so that it is not woken.
std::optional<Found> read(Loop& loop) {
  auto& source = platform::process_counters();
  auto text = source.nettop();
  uint64_t epoch = source.epoch();  // as the reading left it: it may have changed source
  if (!text) return std::nullopt;
  Sample current = parse(fw::utf8_lossy(std::move(*text)), loop.previous ? &*loop.previous : nullptr,
                         [&](int32_t pid) { return source.path(pid); });
  // The first good reading of a source's epoch is only the baseline.
  if (!loop.previous || epoch != loop.epoch) {
    loop.previous = std::move(current);
    loop.epoch = epoch;
    return std::nullopt;
  }
  Found found{{deltas(current, *loop.previous), {}}, host_deltas(current, *loop.previous)};
  loop.previous = std::move(current);
  if (found.result.apps.empty() && found.by_address.empty() && !loop.shown) return std::nullopt;
  loop.shown = !found.result.apps.empty();
  return found;
}

void finish(fw::App& app, const std::shared_ptr<Loop>& loop, const Pass& result) {
  // Every open window redraws on a new Live: an unchanged one is not set.
  if (Live live = Live::make(result.apps, PERIOD); live != app.global<Live>()) app.set_global(std::move(live));
  loop->sink.record(app, result);
  loop->busy = false;
}

void record(fw::App& app, const std::shared_ptr<Loop>& loop, Found found) {
  if (found.by_address.empty() || loop->sink.linked(app)) return finish(app, loop, found.result);
  app.spawn([by_address = std::move(found.by_address)] { return hosts::by_domain(by_address); },
            [loop, result = std::move(found.result)](hosts::AppHostBytes by_host, fw::App& a) mutable {
              result.hosts = std::move(by_host);
              finish(a, loop, result);
            });
}

// Every 5 seconds; a pass due while the last has not ended is left out.
void pass(fw::App& app, std::shared_ptr<Loop> loop) {
  app.after(fw::seconds(PERIOD), [loop](fw::App& a) { pass(a, loop); });
  if (loop->busy.exchange(true)) return;
  // A reading that would repeat the last, with nothing shown to clear, would
  // change nothing: the background pool is not woken for it.
  if (!loop->shown && platform::process_counters().still()) {
    loop->busy = false;
    return;
  }
  app.spawn_if(
      [loop] {
        auto found = read(*loop);
        if (!found) loop->busy = false;
        return found;
      },
      [loop](Found found, fw::App& a) { record(a, loop, std::move(found)); });
}

}  // namespace

void sample_apps(fw::App& app, Sink sink) {
  auto loop = std::make_shared<Loop>();
  loop->sink = std::move(sink);
  pass(app, std::move(loop));
}

Sink log_sink() {
  Sink sink;
  sink.linked = [](fw::App& app) { return app.global<filter::Filter>().connected; };
  sink.record = [](fw::App& app, const Pass& pass) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : pass.apps) names.push_back(name);
    watch::new_apps(app, names);
    // An update of the log rebuilds the window's view of it.
    if (pass.apps.empty() && pass.hosts.empty()) return;
    auto network = app.global<Current>().key;
    app.update_global<store::Log>([&](store::Log& log, fw::App&) {
      log.add_apps(pass.apps, network);
      if (!pass.hosts.empty()) log.add_hosts(pass.hosts, true);
    });
  };
  return sink;
}

}  // namespace apps
