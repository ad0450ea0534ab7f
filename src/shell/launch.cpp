#include "shell/launch.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <set>

#include "bridge/counters.h"
#include "build_settings.h"
#include "firewall/filter.h"
#include "firewall/rules.h"
#include "framework/host.h"
#include "live/apps_sampler.h"
#include "live/net_tick.h"
#include "live/watch.h"
#include "networks/monitor.h"
#include "networks/networks.h"
#include "networks/plan.h"
#include "networks/router.h"
#include "platform/desktop.h"
#include "platform/thread_heap.h"
#include "usage/known.h"
#include "usage/settings.h"
#include "usage/store.h"
#include "usage/store_log.h"

namespace shell {

namespace {

bool metered_now(fw::App& app) {
  const auto& key = app.global<Current>().key;
  if (!key) return false;
  const auto& known = app.global<Networks>().map;
  auto it = known.find(*key);
  return it != known.end() && it->second.metered;
}

// The apps of the whole log, busiest first: the icons worth warming.
std::vector<std::string> logged_apps(const store::Log& log) {
  std::vector<std::string> names;
  for (auto& [name, pair] : store::apps(store::day_set(log.days))) names.push_back(name);
  return names;
}

// Withdraws the notice of each question that leaves the pending list, however
// it left: answered from anywhere, or ended.
fw::Subscription withdraw_ended(fw::App& app) {
  auto pending = std::make_shared<std::set<std::pair<std::string, int64_t>>>();
  return app.observe_global<filter::Filter>([pending](fw::App& a) {
    std::set<std::pair<std::string, int64_t>> now;
    for (const auto& q : a.global<filter::Filter>().asks) now.emplace(q.app, q.at);
    for (const auto& q : *pending)
      if (!now.contains(q)) desktop::withdraw(q.first);
    *pending = std::move(now);
  });
}

}  // namespace

Mark mark_of(const filter::Filter& f) { return {f.asks.size(), f.state == filter::FilterState::Stopped}; }

Running launch(fw::App& app, const Desktop& desktop, Clicks& clicks, Answers& answers) {
  Running run;
  desktop.fonts(app);
  run.tray = desktop.start(app);

  struct stat st{};
  run.first_run = ::stat(store::file("prefs.json").c_str(), &st) != 0;
  app.set_global(Prefs::load());
  // Writes the defaults at once (and mirrors `bits`).
  if (run.first_run) Prefs::edit(app, [](Prefs&) {});

  desktop.menus(app);

  auto counters = net::totals(app.global<Prefs>().adapter);
  run.boot = net::this_boot();
  app.set_global(net::Usage{{}, counters.value_or(net::Bytes{0, 0}), counters.has_value()});
  store::Log log = store::Log::load();
  if (run.boot) net::credit_since_boot(log, counters, *run.boot);
  app.set_global(Known(log));
  desktop.preload_icons(app, logged_apps(log));
  app.set_global(std::move(log));
  // The room the loader's threads left unused goes back to the system off
  // the main thread: showing the year need not wait for it.
  app.bg().run(platform::trim_heaps);

  app.set_global(store::read<Plan>(store::file("plan.json")).value_or(Plan{}));
  app.set_global(Networks::load());
  app.set_global(Current{});
  app.set_global(apps::Live{});
  app.set_global(networks::Details{});
  app.set_global(store::read<monitor::Monitor>(store::file("monitor.json")).value_or(monitor::Monitor{}));
  app.set_global(Firewall::load());

  filter::start(app);
  run.subscriptions.push_back(app.observe_global<filter::Filter>(
      [badge = desktop.badge](fw::App& a) { badge(a, mark_of(a.global<filter::Filter>())); }));
  run.subscriptions.push_back(withdraw_ended(app));
  rules::run(app);
  desktop.offer_update(app);

  monitor::run(app);
  monitor::schedule(app, metered_now);
  app.set_global(router::Router{});
  router::run(app);

  auto shared = std::make_shared<Desktop>(desktop);
  run.subscriptions.push_back(fw::on_window_closed(app, shared->window_closed));
  // The quit hook is `quit_hook`, which the caller runs when the event loop ends.

  fw::WeakApp weak = app.weak();
  clicks.receive(app.fg(), [weak, shared](Click) { weak.with([&](fw::App& a) { shared->toggle_popover(a); }); });
  answers.receive(app.fg(), [weak, shared](Answer answer) {
    weak.with([&](fw::App& a) { dispatch(a, *shared, std::move(answer)); });
  });
  net::tick_totals(app, run.boot);
  networks::watch_network(app);
  // The filter service's per-process counters; the socket counters while it is away.
  static bridge::ServiceCounters per_process(build::FILTER_SOCKET, 0, platform::process_counters());
  static platform::ScopedProcessCounters source(per_process);
  apps::sample_apps(app, apps::log_sink());

  // Nothing on the panel to open it from: the window is the only way in.
  if (run.first_run || !app.global<Prefs>().menu_bar || !run.tray) desktop.open_window(app);
  return run;
}

void quit(fw::App& app) {
  if (auto& q = app.global<Quit>(); q.fn) q.fn(app);
}

void quit_hook(fw::App& app, const Running& running) {
  // A question's buttons would outlive the app that answers them.
  desktop::notifier_seam().get().withdraw_all();
  save(app, running.boot);
}

void dispatch(fw::App& app, const Desktop& desktop, Answer answer) {
  if (answer.first == DEFAULT_ACTION) return desktop.open_app(app, std::move(answer.second));
  rules::act(app, answer.first, answer.second);
}

}  // namespace shell
