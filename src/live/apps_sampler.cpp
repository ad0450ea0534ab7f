// The sampler's loop: a reading on the background executor every 5 seconds,
// its differences and the updates on the main thread.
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
  std::optional<Sample> previous;  // the last good reading
  uint64_t epoch = 0;              // the source's epoch of `previous`
};

// The previous sample is handed through the background step and back.
struct Reading {
  std::optional<Sample> previous;
  std::optional<Sample> current;
  uint64_t epoch = 0;
};

Reading read(std::optional<Sample> previous) {
  auto& source = platform::process_counters();
  Reading r;
  auto text = source.nettop();
  r.epoch = source.epoch();  // as the reading left it: it may have changed source
  if (text)
    r.current = parse(fw::utf8_lossy(std::move(*text)), previous ? &*previous : nullptr,
                      [&](int32_t pid) { return source.path(pid); });
  r.previous = std::move(previous);
  return r;
}

void pass(fw::App& app, std::shared_ptr<Loop> loop);

void next(fw::App& app, std::shared_ptr<Loop> loop) {
  app.after(fw::seconds(PERIOD), [loop](fw::App& a) { pass(a, loop); });
}

void finish(fw::App& app, const std::shared_ptr<Loop>& loop, const Pass& result) {
  // Every open window redraws on a new Live: an unchanged one is not set.
  if (Live live = Live::make(result.apps, PERIOD); live != app.global<Live>()) app.set_global(std::move(live));
  loop->sink.record(app, result);
  next(app, loop);
}

void compare(fw::App& app, std::shared_ptr<Loop> loop, Sample current) {
  Pass result{deltas(current, *loop->previous), {}};
  auto by_address = host_deltas(current, *loop->previous);
  loop->previous = std::move(current);
  if (by_address.empty() || loop->sink.linked(app)) return finish(app, loop, result);
  app.spawn([by_address = std::move(by_address)] { return hosts::by_domain(by_address); },
            [loop, result = std::move(result)](hosts::AppHostBytes by_host, fw::App& a) mutable {
              result.hosts = std::move(by_host);
              finish(a, loop, result);
            });
}

void pass(fw::App& app, std::shared_ptr<Loop> loop) {
  app.spawn([previous = std::move(loop->previous)]() mutable { return read(std::move(previous)); },
            [loop](Reading r, fw::App& a) {
              loop->previous = std::move(r.previous);
              if (!r.current) return next(a, loop);
              // The first good reading of a source's epoch is only the baseline.
              if (!loop->previous || r.epoch != loop->epoch) {
                loop->previous = std::move(r.current);
                loop->epoch = r.epoch;
                return next(a, loop);
              }
              compare(a, loop, std::move(*r.current));
            });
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
