#include "networks/networks.h"

#include <atomic>

#include <fmt/format.h>

#include "framework/utf8.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "usage/settings.h"

namespace networks {

namespace {

// Lines split at "\n", a "\r" before it dropped; not trimmed.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return out;
}

// The rest of the first line that begins with `prefix`.
std::optional<std::string> after_prefix(const std::vector<std::string_view>& lines, std::string_view prefix) {
  for (auto line : lines)
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
  return std::nullopt;
}

std::string kind_of(const Dictionary& service, const Ports& ports) {
  auto it = ports.find(string(service, "InterfaceName").value_or(""));
  return it == ports.end() ? "Network" : it->second;
}

}  // namespace

// ------------------------------------------------------------ the store

std::optional<Store> Store::open() {
  auto handle = platform::network_config().open_store("Purlow");
  if (!handle) return std::nullopt;
  return Store(std::move(handle));
}

std::optional<Dictionary> Store::get(std::string_view key) const {
  auto value = handle_->copy_value(key);
  if (!value) return std::nullopt;
  if (auto* d = std::get_if<Dictionary>(&value->data)) return std::move(*d);
  return std::nullopt;
}

std::optional<platform::StoreArray> Store::keys(std::string_view pattern) const {
  auto value = handle_->copy_key_list(pattern);
  if (!value) return std::nullopt;
  if (auto* a = std::get_if<platform::StoreArray>(&value->data)) return std::move(*a);
  return std::nullopt;
}

std::optional<std::string> string(const Dictionary& d, std::string_view key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&it->second.data)) return *s;
  return std::nullopt;
}

std::vector<std::string> strings(const Dictionary& d, std::string_view key) {
  auto it = d.find(key);
  if (it == d.end()) return {};
  if (auto* a = std::get_if<platform::StoreArray>(&it->second.data)) return texts(*a);
  return {};
}

std::vector<std::string> texts(const platform::StoreArray& array) {
  std::vector<std::string> out;
  for (const auto& item : array)
    if (auto* s = std::get_if<std::string>(&item.data)) out.push_back(*s);
  return out;
}

// ------------------------------------------------------------ child programs

std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) {
  platform::ProcessRequest request;  // no input, the default time limit
  request.argv.push_back(program);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  auto output = platform::runner().run(request);
  if (!output || !output->success()) return std::nullopt;
  return fw::utf8_lossy(std::move(output->out));
}

// ------------------------------------------------------------ identity and details

Ports parse_ports(std::string_view text) {
  Ports table;
  std::optional<std::string> port;
  for (auto line : lines(text)) {
    if (line.starts_with("Hardware Port: ")) {
      port = std::string(line.substr(15));
    } else if (line.starts_with("Device: ") && port) {
      table[std::string(line.substr(8))] = *port;
    }
  }
  return table;
}

// networksetup has no Linux twin: the platform writes its listing for us.
Ports ports() {
  auto text = platform::network_config().hardware_ports();
  return text ? parse_ports(*text) : Ports{};
}

std::optional<Identity> detect(const std::vector<Dictionary>& services, const Ports& ports) {
  for (const auto& s : services)
    if (auto hardware = string(s, "ARPResolvedHardwareAddress")) return Identity{*hardware, kind_of(s, ports), false};
  for (const auto& s : services)
    if (auto router = string(s, "Router"))
      return Identity{fmt::format("{}@{}", *router, string(s, "InterfaceName").value_or("")), kind_of(s, ports), true};
  return std::nullopt;
}

std::pair<std::optional<Identity>, Details> read(const Ports& ports) {
  auto store = Store::open();
  if (!store) return {std::nullopt, Details{}};
  auto global = store->get("State:/Network/Global/IPv4");

  std::vector<std::string> keys;
  if (auto primary = global ? string(*global, "PrimaryService") : std::nullopt)
    keys.push_back(fmt::format("State:/Network/Service/{}/IPv4", *primary));
  if (auto listed = store->keys("State:/Network/Service/[^/]+/IPv4")) {
    auto more = texts(*listed);
    keys.insert(keys.end(), more.begin(), more.end());
  }
  std::vector<Dictionary> services;
  for (const auto& key : keys)
    if (auto service = store->get(key)) services.push_back(std::move(*service));

  Details details;
  details.interface = global ? string(*global, "PrimaryInterface").value_or("") : "";
  if (!details.interface.empty()) {
    if (auto iface = store->get(fmt::format("State:/Network/Interface/{}/IPv4", details.interface))) {
      auto addresses = strings(*iface, "Addresses");
      if (!addresses.empty()) details.local = addresses.front();
    }
    if (auto it = ports.find(details.interface); it != ports.end()) details.port = it->second;
  }
  if (global) details.router = string(*global, "Router");
  if (auto dns = store->get("State:/Network/Global/DNS")) details.dns = strings(*dns, "ServerAddresses");
  return {detect(services, ports), std::move(details)};
}

// ------------------------------------------------------------ public IP

std::optional<Public> parse_trace(std::string_view text) {
  auto all = lines(text);
  auto ip = after_prefix(all, "ip=");
  if (!ip) return std::nullopt;
  return Public{std::move(*ip), after_prefix(all, "loc=").value_or("")};
}

std::optional<Public> public_ip(const std::string& url) {
  // The address goes after --url so that no text can turn into an option.
  auto text = run("/usr/bin/curl", {"-s", "--max-time", "5", "--url", url});
  if (!text) return std::nullopt;
  return parse_trace(*text);
}

// ------------------------------------------------------------ the loop

namespace {

struct Pass {
  std::optional<Identity> accepted;
  Details details;
  bool operator==(const Pass&) const = default;
};

// What the loop keeps between passes; only the pass in flight (while `busy`)
// or the main thread between passes touches it.
struct Watch {
  Ports ports;
  std::string url;
  std::optional<std::string> pending;  // the last fallback key read
  bool unconfirmed = false;            // the last read was a fallback key's first
  Details reference;                   // as of the last public-IP lookup
  std::optional<Public> last;
  uint32_t passes = 0;
  std::optional<Pass> published;       // the last pass handed to the main thread
  std::atomic<bool> busy{false};       // a pass has started and not ended
  std::atomic<bool> touched{true};     // what a pass publishes changed since
  std::vector<fw::Subscription> watching;
};

// A hardware-address key counts at once; a fallback key from its second
// consecutive equal read on.
std::optional<Identity> accept(Watch& w, std::optional<Identity> read) {
  w.unconfirmed = false;
  if (!read) return std::nullopt;
  if (!read->fallback) {
    w.pending.reset();
    return read;
  }
  bool again = w.pending == read->key;
  w.pending = read->key;
  w.unconfirmed = !again;
  return again ? read : std::nullopt;
}

bool connection_changed(const Details& a, const Details& b) {
  return a.interface != b.interface || a.port != b.port || a.local != b.local || a.router != b.router ||
         a.dns != b.dns;
}

// Whether the pass that read `details` asks for the public IP. Without an
// interface to a router no lookup can succeed: none is started (a child
// process every pass) until a connection appears.
bool lookup_due(const Watch& w, const Details& details) {
  bool connected = !details.interface.empty();
  return connected && (connection_changed(details, w.reference) || !w.last || w.passes % 60 == 0);
}

// The blocking part of a pass: the store read and, when due, the public IP.
Pass blocking_pass(Watch& w) {
  auto [identity, details] = read(w.ports);
  Pass pass{accept(w, std::move(identity)), std::move(details)};
  if (lookup_due(w, pass.details)) {
    w.reference = pass.details;
    w.last = public_ip(w.url);
  }
  ++w.passes;
  pass.details.public_ip = w.last;
  return pass;
}

std::string name_of(fw::App& app, const std::string& key) {
  const auto& map = app.global<Networks>().map;
  auto it = map.find(key);
  return it == map.end() ? key : it->second.name;
}

// On the main thread: name a new network, move Current, tell the user.
void publish(fw::App& app, Pass pass) {
  std::optional<std::string> key;
  if (pass.accepted) {
    key = pass.accepted->key;
    if (!app.global<Networks>().map.contains(*key))
      app.update_global<Networks>([&](Networks& n, fw::App&) {
        if (n.see(pass.accepted->key, pass.accepted->kind)) n.save();
      });
  }
  bool alerts = app.global<Prefs>().alerts;
  const auto& current = app.global<Current>().key;
  if (current != key) {
    if (alerts && current && key) desktop::post(fmt::format("Now on {}", name_of(app, *key)));
    app.set_global(Current{key});
  }
  const auto& shown = app.global<Details>();
  if (alerts && shown.public_ip && pass.details.public_ip && shown.public_ip->ip != pass.details.public_ip->ip)
    desktop::post(fmt::format("Public IP changed from {} to {}", shown.public_ip->ip, pass.details.public_ip->ip));
  if (shown != pass.details) app.set_global(std::move(pass.details));
}

// On the main thread between passes: whether a pass now would read what the
// last one read and change nothing (no fallback key awaiting its second read,
// no public-IP lookup due, nothing it publishes changed since). The
// configuration is asked every time, so that it answers for the time since
// the last pass started.
bool would_repeat(const Watch& w) {
  bool still = platform::network_config().still();
  return still && w.published && !w.unconfirmed && !w.touched && !lookup_due(w, w.published->details);
}

// Every 10 seconds; a pass due while the last has not ended is left out. A
// pass that would repeat the last is not started: it counts as a pass and
// leaves the background pool asleep. A pass that found what the last one
// published, with nothing it publishes changed since, would change nothing:
// it does not wake the main thread.
void next_pass(fw::App& app, std::shared_ptr<Watch> w) {
  app.after(fw::seconds(10), [w](fw::App& a) { next_pass(a, w); });
  if (w->busy.exchange(true)) return;
  if (would_repeat(*w)) {
    ++w->passes;
    w->busy = false;
    return;
  }
  app.spawn_if(
      [w] {
        std::optional<Pass> pass = blocking_pass(*w);
        bool same = !w->touched.exchange(false) && pass == w->published;
        w->published = pass;
        if (same) {
          pass.reset();
          w->busy = false;
        }
        return pass;
      },
      [w](Pass pass, fw::App& app) {
        publish(app, std::move(pass));
        w->busy = false;
      });
}

}  // namespace

void watch_network(fw::App& app, std::string trace_url) {
  auto w = std::make_shared<Watch>();
  w->ports = ports();
  w->url = std::move(trace_url);
  auto touch = [w = std::weak_ptr<Watch>(w)](fw::App&) {
    if (auto watch = w.lock()) watch->touched = true;
  };
  w->watching.push_back(app.observe_global<Networks>(touch));
  w->watching.push_back(app.observe_global<Current>(touch));
  w->watching.push_back(app.observe_global<Details>(touch));
  next_pass(app, std::move(w));
}

}  // namespace networks
