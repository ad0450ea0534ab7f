/*
 * Reads a UPnP gateway's total byte counters and turns them into rates and totals in the
 * application-wide Router record. `run` starts a chain of passes that share one Loop. When the
 * setting is off, a pass clears the state. When there is no gateway, it runs `find` in the
 * background: SSDP `discover`, then the description fetched through `curl`, then `describe`. Once
 * a gateway is known, it reads both counters with `soap`, and `apply` turns successive readings
 * into rates through `delta`. Addresses taken from the network are checked against their sender
 * with `http_host`.
 */
#include "networks/router.h"

#include "framework/utf8.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include "platform/clock.h"
#include "platform/process.h"
#include "usage/settings.h"

namespace router {

namespace {

// PAUSE separates passes; AFTER_MISS is added after a failed discovery, so a miss is retried after
// 60 s.
const fw::Duration PAUSE = fw::seconds(5);
const fw::Duration AFTER_MISS = fw::seconds(55);
// 2^32: a counter below its last value is treated as a 32-bit wrap only while that last value is
// under this.
constexpr uint64_t WRAP = uint64_t{1} << 32;
// A growth above 10,000,000,000 bytes in one step is taken as 0, as after a counter reset.
constexpr uint64_t LARGEST_DELTA = 10000000000;

// The search's ST line asks only for Internet gateway devices.
const std::string SEARCH =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 2\r\n"
    "ST: " + std::string(DEVICE_TYPE) + "\r\n"
    "\r\n";

// Trims ASCII whitespace from both ends; a string of only whitespace gives an empty view.
std::string_view trim(std::string_view s) {
  const char* space = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(space);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

// A UTF-8 continuation byte has the form 10xxxxxx.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// ASCII case-insensitive comparison; the lengths must be equal.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The value of the first "LOCATION:" header line of an SSDP answer.
std::optional<std::string> location_header(std::string_view reply) {
  // Splits on '\n' and drops a trailing '\r'. Lines without a colon are ignored, header names
  // match in any case, and the value is trimmed.
  while (!reply.empty()) {
    size_t end = reply.find('\n');
    std::string_view line = reply.substr(0, end);
    reply = end == std::string_view::npos ? std::string_view{} : reply.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), "location"))
      return std::string(trim(line.substr(colon + 1)));
  }
  return std::nullopt;
}

// Closes the descriptor when it goes out of scope, so every early return in `discover` releases
// the socket.
struct Socket {
  int fd;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// (device name, control URL) of the gateway, or none.
using Found = std::optional<std::pair<std::string, std::string>>;
using Reading = std::optional<std::pair<uint64_t, uint64_t>>;

// Three blocking steps; a failure at any of them gives none.
Found find(const Target& target) {
  auto location = discover(target);
  if (!location) return std::nullopt;
  auto description = curl({"--url", *location});
  if (!description) return std::nullopt;
  return describe(*location, *description);
}

// Received is read first; if it fails, the sent action is not tried.
Reading read_counters(const std::string& control) {
  auto received = soap(control, "GetTotalBytesReceived");
  if (!received) return std::nullopt;
  auto sent = soap(control, "GetTotalBytesSent");
  if (!sent) return std::nullopt;
  return std::pair{*received, *sent};
}

// The loop's own state, kept between passes.
struct Loop {
  struct Last {
    uint64_t received;
    uint64_t sent;
    fw::Duration at;  // on the monotonic clock
  };
  Target target;
  std::optional<std::string> gateway;
  std::optional<Last> last;
  bool touched = false;  // Router changed since the setting was last seen off
};

void apply(fw::App& app, Loop& loop, Reading reading) {
  // A failed read drops the gateway so that the next pass discovers it again. It also drops the
  // last reading, so that no rate spans the gap.
  if (!reading) {
    loop.gateway.reset();
    loop.last.reset();
    return;
  }
  fw::Duration now = platform::clock().monotonic();
  // The first reading after a discovery only sets the baseline; a rate needs two readings.
  auto prev = std::exchange(loop.last, Loop::Last{reading->first, reading->second, now});
  if (!prev) return;
  loop.touched = true;
  uint64_t received = delta(prev->received, reading->first);
  uint64_t sent = delta(prev->sent, reading->second);
  double elapsed = now > prev->at ? std::chrono::duration<double>(now - prev->at).count() : 0.0;
  app.update_global<Router>([&](Router& r, fw::App&) {
    // Keeps at most RATES (120) pairs, dropping the oldest first.
    if (r.rates.size() >= RATES) r.rates.pop_front();
    r.rates.emplace_back(static_cast<double>(received) / elapsed, static_cast<double>(sent) / elapsed);
    r.totals.first += received;
    r.totals.second += sent;
  });
}

void pass(fw::App& app, const std::shared_ptr<Loop>& loop) {
  // `next` holds the shared Loop, so its state outlives each pass. Every branch schedules exactly
  // one follow-up, which keeps a single chain running.
  auto next = [loop](fw::App& a) { pass(a, loop); };
  if (!app.global<Prefs>().router) {
    loop->gateway.reset();
    loop->last.reset();
    // The record is emptied only if something was written since the setting was last seen off, so
    // a setting that stays off causes no repeated updates.
    if (std::exchange(loop->touched, false)) app.set_global(Router{});
    app.after(PAUSE, next);
  } else if (!loop->gateway) {
    // The blocking discovery runs off the main thread on a copy of the target; the callback runs
    // back on the application.
    app.spawn([target = loop->target] { return find(target); }, [loop, next](Found found, fw::App& a) {
      loop->touched = true;
      if (found) loop->gateway = found->second;
      a.update_global<Router>([&](Router& r, fw::App&) {
        r.device = found ? std::optional(found->first) : std::nullopt;
        r.missing = !found;
      });
      // After a miss the next try comes AFTER_MISS + PAUSE = 60 s later.
      a.after(found ? PAUSE : AFTER_MISS + PAUSE, next);
    });
  } else {
    app.spawn([control = *loop->gateway] { return read_counters(control); }, [loop, next](Reading r, fw::App& a) {
      apply(a, *loop, r);
      a.after(PAUSE, next);
    });
  }
}

}  // namespace

void run(fw::App& app, Target target) {
  auto loop = std::make_shared<Loop>();
  loop->target = std::move(target);
  pass(app, loop);
}

std::optional<std::string> discover(const Target& target) {
  // SOCK_CLOEXEC keeps this descriptor out of the curl processes started later.
  Socket s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  auto ms = target.wait.count();
  // The wait in milliseconds is split for the timeval: 3000 gives 3 s and 0 µs.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(target.port);
  // Binds to any local port and sets a receive timeout, so that `recvfrom` returns once the wait
  // has passed.
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
      ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::inet_pton(AF_INET, target.addr.c_str(), &to.sin_addr) != 1)
    return std::nullopt;
  if (::sendto(s.fd, SEARCH.data(), SEARCH.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
      static_cast<ssize_t>(SEARCH.size()))
    return std::nullopt;
  char buf[2048];
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  // Only the first datagram is read; a timeout gives n < 0 and so none.
  ssize_t n = ::recvfrom(s.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
  char sender[INET_ADDRSTRLEN];
  if (n < 0 || from.sin_family != AF_INET || !::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender))
    return std::nullopt;
  // The answer is anyone's datagram: only an address on its own sender is taken.
  auto location = location_header(fw::utf8_lossy(std::string(buf, static_cast<size_t>(n))));
  if (!location || http_host(*location) != std::string_view(sender)) return std::nullopt;
  return location;
}

std::optional<std::string> curl(const std::vector<std::string>& extra) {
  platform::ProcessRequest request{{"/usr/bin/curl", "-s", "--max-time", "3", "--proto", "=http"},
                                   {},
                                   std::chrono::seconds(10)};
  request.argv.insert(request.argv.end(), extra.begin(), extra.end());
  auto out = platform::runner().run(request);
  // A launch failure or a non-zero exit gives none; the output bytes are decoded lossily.
  if (!out || !out->success()) return std::nullopt;
  return fw::utf8_lossy(std::move(out->out));
}

std::optional<std::string> tag(std::string_view text, std::string_view name, size_t pos) {
  // A `pos` past the end fails, and so does a `pos` in the middle of a UTF-8 character. A `pos`
  // equal to the size passes and then finds nothing.
  if (pos > text.size() || (pos < text.size() && continuation(static_cast<unsigned char>(text[pos]))))
    return std::nullopt;
  std::string open = fmt::format("<{}>", name);
  size_t at = text.find(open, pos);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + open.size());
  // Takes the text up to the next '<' and trims it: "<controlURL> /ctl </controlURL>" gives
  // "/ctl".
  return std::string(trim(rest.substr(0, rest.find('<'))));
}

std::optional<std::pair<std::string, std::string>> describe(std::string_view location, std::string_view description) {
  // The control URL is looked for only after the first mention of the service type, so a
  // controlURL belonging to an earlier service is not taken.
  size_t service = description.find(SERVICE_TYPE);
  if (service == std::string_view::npos) return std::nullopt;
  auto control = tag(description, "controlURL", service);
  if (!control) return std::nullopt;
  std::string name = tag(description, "friendlyName", 0).value_or("Router");
  std::string url = *control;
  if (control->size() < 4 || !control->starts_with("http")) {
    size_t scheme = location.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    std::string_view base = location.substr(0, location.find('/', scheme + 3));
    url = fmt::format("{}{}{}", base, control->starts_with('/') ? "" : "/", *control);
  }
  // The gateway that described itself is the only one its counters are read from.
  auto host = http_host(url);
  if (!host || host != http_host(location)) return std::nullopt;
  return std::pair{std::move(name), std::move(url)};
}

std::optional<uint64_t> soap(const std::string& control, std::string_view action) {
  // Only Get actions are sent; the answer's element is "New" plus the action name without "Get",
  // such as NewTotalBytesReceived.
  if (!action.starts_with("Get")) return std::nullopt;
  std::string envelope = fmt::format(
      "<?xml version=\"1.0\"?>"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<s:Body><u:{0} xmlns:u=\"{1}\"></u:{0}></s:Body></s:Envelope>",
      action, SERVICE_TYPE);
  auto out = curl({"-H", "Content-Type: text/xml; charset=\"utf-8\"", "-H",
                   fmt::format("SOAPAction: \"{}#{}\"", SERVICE_TYPE, action), "--data-binary", envelope, "--url",
                   control});
  if (!out) return std::nullopt;
  auto text = tag(*out, fmt::format("New{}", action.substr(3)), 0);
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  // One leading '+' is allowed, then the text must start with a digit and be wholly digits. A
  // value too large for 64 bits fails through `ec`.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint64_t value = 0;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::string> http_host(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  // The scheme matches in any case; only plain http is taken.
  if (url.size() < scheme.size() || !iequals(url.substr(0, scheme.size()), scheme)) return std::nullopt;
  // Printable ASCII only: nothing curl could read as a second address or a control.
  for (char c : url)
    if (c <= ' ' || c > '~' || c == '\\') return std::nullopt;
  std::string_view authority = url.substr(scheme.size());
  // The authority ends at the first '/', '?' or '#'. An '@' is not a host character, so an address
  // with user information is refused.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t colon = authority.find(':');
  std::string_view host = authority.substr(0, colon);
  std::string_view port = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon + 1);
  auto host_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (host.empty() || !std::all_of(host.begin(), host.end(), host_char)) return std::nullopt;
  // A port needs 1 to 5 digits; its value is not range-checked.
  if (colon != std::string_view::npos && (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), digit)))
    return std::nullopt;
  return std::string(host);
}

uint64_t delta(uint64_t old, uint64_t now) {
  // Examples: old 100, now 250 gives 150. Old 4294967000, now 200 gives 200 + 4294967296 -
  // 4294967000 = 496. A drop from an old value of 2^32 or more gives 0.
  uint64_t d = now >= old ? now - old : old < WRAP ? now + WRAP - old : 0;
  return d > LARGEST_DELTA ? 0 : d;
}

}  // namespace router
