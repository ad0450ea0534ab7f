// The router's counters over UPnP, against an SSDP responder and a gateway on
// 127.0.0.1.
#include "networks/router.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "http_server.h"
#include "platform/process.h"
#include "usage/settings.h"
#include "app_loop.h"
#include "testkit.h"

using router::Router;
using ::testing::ElementsAre;

namespace {

// Tests the router module in layers: first its text and number helpers, then SSDP discovery, the
// curl runner and SOAP calls, and last the polling loop. SsdpResponder is a loopback UDP server
// that records every search datagram and replies with whatever answer() last set. Gateway is an
// HTTP server that serves a description fixture and answers the two counter actions from atomic
// fields, which a test changes between steps. The loop tests wire both into RouterLoop, call
// start() once, then advance time with step() and read back the Router global.
std::string fixture(const std::string& name) { return testkit::read_file(std::string(PURLOW_FIXTURES) + "/" + name); }

// Builds a text/xml response; the gateways here use it both for SOAP answers and for 500 faults.
testkit::HttpResponse xml(int status, std::string body) {
  testkit::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/xml";
  return r;
}

// Answers every SSDP search on 127.0.0.1 with the reply set last (none: silence).
class SsdpResponder {
 public:
  // Binding with a zero port lets the system pick a free one, which getsockname then reports. The
  // pipe is the only way serve() learns to stop, because its poll waits with no timeout.
  SsdpResponder() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
      throw std::runtime_error("ssdp responder");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Writing one byte makes the pipe readable, which wakes serve()'s poll and makes it return. The
  // join must come before the descriptors close, or the thread could still be polling a closed fd.
  ~SsdpResponder() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  // The wait bounds how long discover listens for a reply; tests pass 100 or 200 to keep silent
  // cases short.
  router::Target target(int wait_ms = 2000) const { return {"127.0.0.1", port_, std::chrono::milliseconds(wait_ms)}; }
  // Takes effect from the next datagram on, because serve() copies the reply under the lock for
  // each search.
  void answer(std::optional<std::string> reply) {
    std::lock_guard lock(m_);
    reply_ = std::move(reply);
  }
  // Returns a copy, so callers can read it while serve() keeps appending.
  std::vector<std::string> searches() const {
    std::lock_guard lock(m_);
    return searches_;
  }

 private:
  // Waits on both the socket and the stop pipe; a stop byte wins over a pending datagram. Every
  // received datagram is recorded whether or not a reply is set, which lets tests count searches
  // even while the responder stays silent. The reply is copied out and sent after the lock is
  // released, to the sender's own address and port.
  void serve() {
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // A failed poll, for example one interrupted by a signal, is retried rather than ending the
      // thread.
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      char buf[4096];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      std::optional<std::string> reply;
      {
        std::lock_guard lock(m_);
        searches_.emplace_back(buf, static_cast<size_t>(n));
        reply = reply_;
      }
      if (reply) ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int fd_ = -1;
  int stop_[2] = {-1, -1};
  unsigned short port_ = 0;
  mutable std::mutex m_;
  std::optional<std::string> reply_;
  std::vector<std::string> searches_;
  std::thread thread_;
};

// Builds a whole SSDP reply whose only variable part is the caller's line, so tests can put a
// well-formed, malformed or absent LOCATION header in the same place.
std::string ssdp_reply(const std::string& location_line) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
         "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
         "USN: uuid:5b1c2a3e-0000-0000-0000-000000000001::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
         "EXT:\r\nSERVER: Debian/12 UPnP/1.1 TestGateway/1.0\r\n" +
         location_line + "\r\n\r\n";
}

// The element name is the action with its first three characters dropped: for GetTotalBytesSent
// the value sits in NewTotalBytesSent, inside GetTotalBytesSentResponse.
std::string soap_response(const std::string& action, const std::string& value) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
         action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1\"><New" +
         action.substr(3) + ">" + value + "</New" + action.substr(3) + "></u:" + action +
         "Response></s:Body></s:Envelope>";
}

// An Internet gateway: its description and the two counters of its
// WANCommonInterfaceConfig service.
class Gateway {
 public:
  std::string location() const { return http_.url() + "/rootDesc.xml"; }
  std::string control() const { return http_.url() + "/ctl/CmnIfCfg"; }
  // The reply carries this gateway's own description address, so a responder answering with it
  // leads discovery here.
  std::string reply() const { return ssdp_reply("LOCATION: " + location()); }
  std::vector<testkit::HttpRequest> requests() const { return http_.requests(); }
  // Counts only POSTs, which are the SOAP calls, so the description GET made during discovery is
  // not a reading. Each loop reading makes two POSTs, one per counter.
  size_t readings() const {
    size_t n = 0;
    for (const auto& r : requests()) n += r.method == "POST";
    return n;
  }

  // The counters are atomic because the server thread reads them while the test thread sets them.
  // Setting broken makes every request except the description GET fail.
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> sent{0};
  std::atomic<bool> broken{false};

 private:
  // Serves the description before any other check, so a broken gateway can still be discovered.
  // The action name is whatever follows the '#' in the soapaction header, minus a closing quote.
  // Without a '#', find gives npos and npos + 1 wraps to 0, so the whole header is taken. An
  // unknown action, path or method gets a 500 fault.
  testkit::HttpResponse answer(const testkit::HttpRequest& r) {
    if (r.method == "GET" && r.target == "/rootDesc.xml") return xml(200, fixture("upnp/rootDesc.xml"));
    auto action = r.headers.find("soapaction");
    if (broken || r.method != "POST" || r.target != "/ctl/CmnIfCfg" || action == r.headers.end())
      return xml(500, "<s:Fault/>");
    std::string name = action->second.substr(action->second.find('#') + 1);
    if (!name.empty() && name.back() == '"') name.pop_back();
    if (name == "GetTotalBytesReceived") return xml(200, soap_response(name, std::to_string(received)));
    if (name == "GetTotalBytesSent") return xml(200, soap_response(name, std::to_string(sent)));
    return xml(500, "<s:Fault/>");
  }

  // Last, so that its thread stops before the fields above go.
  testkit::HttpServer http_{[this](const testkit::HttpRequest& r) { return answer(r); }};
};

}  // namespace

// ---------------------------------------------------------------- texts

TEST(RouterTag, FindsTheTrimmedTextOfAnElement) {
  // The document ends in an unclosed tail element and has a multi-byte character inside c. These
  // cover text that runs to the end of the document and a start position inside a character.
  const std::string doc = "<a><name> one </name><b>x</b><name>two</name><c>Caf\xC3\xA9</c><tail>end";
  struct Case {
    std::string name;
    size_t pos;
    std::optional<std::string> want;
  };
  // Matching is case-sensitive and starts at pos: from 4 the first name element is skipped, so
  // "two" is found. The text of a is empty because the next tag follows it at once. A pos at or
  // past the end finds nothing.
  const std::vector<Case> cases = {
      {"name", 0, "one"},
      {"name", 4, "two"},
      {"Name", 0, std::nullopt},
      {"missing", 0, std::nullopt},
      {"c", 0, "Caf\xC3\xA9"},
      {"tail", 0, "end"},
      {"a", 0, ""},
      {"name", doc.size(), std::nullopt},
      {"name", doc.size() + 1, std::nullopt},
      {"c", doc.find('\xA9'), std::nullopt},  // inside a character
  };
  for (const auto& c : cases) EXPECT_EQ(router::tag(doc, c.name, c.pos), c.want) << c.name << " @" << c.pos;
}

TEST(RouterDescribe, FindsTheControlUrlOfTheCountersService) {
  // A relative control URL resolves against the scheme, host and port of the location, with or
  // without a leading slash. A missing friendlyName falls back to "Router". The controlURL must
  // come after the counters' serviceType; one before it is ignored. An absolute URL is accepted on
  // the location's host even on another port, such as 5001 here.
  const std::string loc = "http://192.168.1.1:5000/rootDesc.xml";
  const std::string svc = "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>";
  using Found = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::string location;
    std::string description;
    Found want;
  };
  const std::vector<Case> cases = {
      {"fixture", "http://192.168.1.1:5000/rootDesc.xml", fixture("upnp/rootDesc.xml"),
       Found({"Test Gateway", "http://192.168.1.1:5000/ctl/CmnIfCfg"})},
      {"relative", loc, "<friendlyName>Box</friendlyName>" + svc + "<controlURL>/ctl/IPConn</controlURL>",
       Found({"Box", "http://192.168.1.1:5000/ctl/IPConn"})},
      {"no leading slash", loc, svc + "<controlURL>ctl/IPConn</controlURL>",
       Found({"Router", "http://192.168.1.1:5000/ctl/IPConn"})},
      {"location without a path", "http://192.168.1.1:5000", svc + "<controlURL>/x</controlURL>",
       Found({"Router", "http://192.168.1.1:5000/x"})},
      {"absolute on the same host", loc, svc + "<controlURL>http://192.168.1.1:5001/ctl</controlURL>",
       Found({"Router", "http://192.168.1.1:5001/ctl"})},
      {"no controlURL after the service", loc, "<controlURL>/early</controlURL>" + svc, std::nullopt},
      {"no counters service", loc, "<controlURL>/ctl/IPConn</controlURL>", std::nullopt},
      // The answer is outside input: counters are read only from the host that answered.
      {"absolute on another host", loc, svc + "<controlURL>http://10.0.0.9/ctl</controlURL>", std::nullopt},
      {"https", loc, svc + "<controlURL>https://192.168.1.1/ctl</controlURL>", std::nullopt},
      {"userinfo", loc, svc + "<controlURL>http://192.168.1.1@10.0.0.9/ctl</controlURL>", std::nullopt},
      {"location of another scheme", "ftp://192.168.1.1/rootDesc.xml", svc + "<controlURL>/ctl</controlURL>",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(router::describe(c.location, c.description), c.want) << c.name;
}

TEST(RouterHttpHost, AcceptsOnlyPlainHttpAddresses) {
  // Only the host is returned: the scheme is matched without regard to case, and the host ends at
  // a port, path or query. Rejected are other schemes, empty hosts, userinfo, a port that is
  // empty, not numeric or out of range (123456 is over 65535), bracketed IPv6 hosts, spaces,
  // control bytes and backslashes.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://192.168.1.1:5000/rootDesc.xml", "192.168.1.1"},
      {"HTTP://192.168.1.1/", "192.168.1.1"},
      {"http://router.lan", "router.lan"},
      {"http://10.0.0.1?x", "10.0.0.1"},
      {"https://192.168.1.1/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"-K/etc/passwd", std::nullopt},
      {"http://", std::nullopt},
      {"http://:80/", std::nullopt},
      {"http://a@192.168.1.1/", std::nullopt},
      {"http://192.168.1.1:/", std::nullopt},
      {"http://192.168.1.1:123456/", std::nullopt},
      {"http://192.168.1.1:80x/", std::nullopt},
      {"http://[::1]:80/", std::nullopt},
      {"http://192.168.1.1/a b", std::nullopt},
      {"http://192.168.1.1/\x01", std::nullopt},
      {"http://192.168.1.1\\@evil/", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(router::http_host(url), want) << url;
}

TEST(RouterDelta, AllowsA32BitWrapAndDropsJumps) {
  struct Case {
    uint64_t old, now, want;
  };
  // A fall is read as a 32-bit wrap only when the old value fits in 32 bits. From 4294967000 to
  // 1000 that gives 2^32 − 4294967000 + 1000 = 296 + 1000 = 1296, and from 4294967295 to 0 it
  // gives 1. A fall from 5000000000 gives 0 because that value is beyond 32 bits. A rise of
  // exactly 10000000000 is kept, while one more is dropped as a jump.
  const std::vector<Case> cases = {
      {1000, 6000, 5000},
      {7, 7, 0},
      {4294967000, 1000, 1296},
      {4294967295, 0, 1},
      {5000000000, 1000, 0},
      {0, 10000000000, 10000000000},
      {0, 10000000001, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(router::delta(c.old, c.now), c.want) << c.old << " → " << c.now;
}

// ---------------------------------------------------------------- discovery

TEST(RouterDiscover, SendsTheSearchAndTakesTheLocation) {
  SsdpResponder ssdp;
  ssdp.answer(ssdp_reply("LOCATION: http://127.0.0.1:5000/rootDesc.xml"));
  EXPECT_EQ(router::discover(ssdp.target()), "http://127.0.0.1:5000/rootDesc.xml");
  auto searches = ssdp.searches();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0],
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
            "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n");
  // The byte count pins the message exactly, including every CRLF and the blank line that ends it.
  EXPECT_EQ(searches[0].size(), 137u);
}

TEST(RouterDiscover, ReadsTheHeaderAndTrustsOnlyTheSender) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Location:   http://127.0.0.1:5000/a.xml  ", "http://127.0.0.1:5000/a.xml"},
      {"location:http://127.0.0.1/a.xml", "http://127.0.0.1/a.xml"},
      {"LOCATION : http://127.0.0.1/a.xml", std::nullopt},
      {"X-LOCATION: http://127.0.0.1/a.xml", std::nullopt},
      {"SERVER: none", std::nullopt},
      // Anyone on the network can answer first: an address elsewhere, another
      // scheme or something that reads as a curl option is not followed.
      {"LOCATION: http://127.0.0.2:5000/rootDesc.xml", std::nullopt},
      {"LOCATION: http://192.168.1.1/rootDesc.xml", std::nullopt},
      {"LOCATION: https://127.0.0.1/rootDesc.xml", std::nullopt},
      {"LOCATION: file:///etc/passwd", std::nullopt},
      {"LOCATION: -o/tmp/x", std::nullopt},
      {"LOCATION: http://127.0.0.1/\xFF", std::nullopt},
  };
  // One responder serves all cases; answer() swaps the reply before each discover call.
  SsdpResponder ssdp;
  for (const auto& [line, want] : cases) {
    ssdp.answer(ssdp_reply(line));
    EXPECT_EQ(router::discover(ssdp.target()), want) << line;
  }
}

TEST(RouterDiscover, NoAnswerGivesNone) {
  SsdpResponder ssdp;
  ssdp.answer(std::nullopt);
  // With no reply, discover waits out the 100 ms and gives none after a single search.
  EXPECT_EQ(router::discover(ssdp.target(100)), std::nullopt);
  EXPECT_EQ(ssdp.searches().size(), 1u);
  // An address that does not parse also gives none rather than throwing.
  EXPECT_EQ(router::discover({"not an address", 1900, std::chrono::milliseconds(100)}), std::nullopt);
}

// ---------------------------------------------------------------- curl and SOAP

TEST(RouterCurl, PassesAddressesAsPlainHttpOnly) {
  // The runner prints a byte that is not valid UTF-8, and the expected result has the Unicode
  // replacement character in its place, so curl's output is made valid text before it is returned.
  platform::RecordingRunner tool(testkit::prints("Caf\xE9 <x>"));
  {
    platform::ScopedRunner scoped(tool);
    EXPECT_EQ(router::curl({"--url", "http://127.0.0.1:1/d.xml"}), "Caf\xEF\xBF\xBD <x>");
  }
  {
    // Exit status 28 with partial output gives none, so this failing exit discards what was
    // printed.
    platform::RecordingRunner failing(testkit::prints("<html>partial", 28));
    platform::ScopedRunner scoped(failing);
    EXPECT_EQ(router::curl({"--url", "http://127.0.0.1:1/d.xml"}), std::nullopt);
  }
  // The fixed flags cap the run at three seconds and limit curl to plain http; the caller's
  // arguments follow them unchanged.
  EXPECT_THAT(tool.calls()[0].argv, ElementsAre("/usr/bin/curl", "-s", "--max-time", "3", "--proto", "=http",
                                                "--url", "http://127.0.0.1:1/d.xml"));
  // curl itself refuses other schemes before connecting anywhere.
  EXPECT_EQ(router::curl({"--url", "https://127.0.0.1:1/"}), std::nullopt);
  EXPECT_EQ(router::curl({"--url", "file:///etc/hostname"}), std::nullopt);
}

TEST(RouterSoap, AsksTheGatewayForEachCounter) {
  Gateway gw;
  gw.received = 4294967000;
  gw.sent = 123;
  EXPECT_EQ(router::soap(gw.control(), "GetTotalBytesReceived"), 4294967000u);
  EXPECT_EQ(router::soap(gw.control(), "GetTotalBytesSent"), 123u);
  // An action name outside the counters gives none, and the request count of two below shows it
  // never reached the gateway.
  EXPECT_EQ(router::soap(gw.control(), "TotalBytesSent"), std::nullopt);
  auto requests = gw.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/ctl/CmnIfCfg");
  EXPECT_EQ(r.headers.at("content-type"), "text/xml; charset=\"utf-8\"");
  // The SOAPAction value is quoted and joins the service and action with '#', the form
  // Gateway::answer splits.
  EXPECT_EQ(r.headers.at("soapaction"), "\"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1#GetTotalBytesReceived\"");
  EXPECT_EQ(r.body,
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:GetTotalBytesReceived "
            "xmlns:u=\"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1\"></u:GetTotalBytesReceived>"
            "</s:Body></s:Envelope>");
}

TEST(RouterSoap, ReadsOnlyAWholeUnsignedNumber) {
  // Leading and trailing spaces and a single plus sign are accepted. Anything else that is not a
  // whole decimal number in range gives none: 2^64 (one past UINT64_MAX), a minus sign, a hex
  // prefix, an inner space or an empty value.
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"42", 42},
      {" +42 ", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"4 2", std::nullopt},
      {"0x10", std::nullopt},
      {"++1", std::nullopt},
      {"", std::nullopt},
  };
  // The handler runs on the server's thread, so value is shared under m and changed between calls.
  std::mutex m;
  std::string value;
  testkit::HttpServer gw([&](const testkit::HttpRequest&) -> testkit::HttpResponse {
    std::lock_guard lock(m);
    return xml(200, soap_response("GetTotalBytesSent", value));
  });
  for (const auto& [text, want] : cases) {
    {
      std::lock_guard lock(m);
      value = text;
    }
    EXPECT_EQ(router::soap(gw.url() + "/ctl", "GetTotalBytesSent"), want) << text;
  }
  EXPECT_EQ(router::soap(gw.url() + "/ctl", "GetTotalBytesReceived"), std::nullopt);  // element absent
}

// ---------------------------------------------------------------- the loop

namespace {

constexpr int64_t T0 = 1700000000;

class RouterLoop : public ::testing::Test {
 protected:
  // Every loop test starts with the responder pointing at the gateway and the setting on; tests
  // that want otherwise change these before start().
  void SetUp() override {
    ssdp.answer(gateway.reply());
    app->global<Prefs>().router = true;
  }
  // Runs the loop with a 200 ms discovery wait. settle then lets the first discovery finish before
  // the test looks at the record, and no reading has happened yet.
  void start() {
    router::run(*app, ssdp.target(200));
    loop.settle();
  }
  void step(double s) { loop.step(s); }
  void set(uint64_t received, uint64_t sent) {
    gateway.received = received;
    gateway.sent = sent;
  }
  const Router& record() { return app->global<Router>(); }

  // In reverse declaration order the loop is destroyed before the responder and gateway it talks
  // to.
  Gateway gateway;
  SsdpResponder ssdp;
  testkit::AppLoop loop{T0};
  // This is a reference to the loop's own pointer, so app.reset() in a test ends the application
  // the loop holds.
  std::unique_ptr<fw::App>& app = loop.app;
};

}  // namespace

TEST_F(RouterLoop, DiscoversThenCountsBetweenReadings) {
  set(1000, 500);
  start();
  EXPECT_EQ(ssdp.searches().size(), 1u);
  EXPECT_EQ(record().device, "Test Gateway");
  EXPECT_FALSE(record().missing);
  EXPECT_EQ(gateway.readings(), 0u);

  step(5);  // the first reading is the baseline
  EXPECT_EQ(gateway.readings(), 2u);
  EXPECT_TRUE(record().rates.empty());

  set(6000, 1500);
  step(5);
  // 5000 and 1000 bytes over 5 s give 1000 and 200 bytes per second, and the totals add these
  // deltas.
  EXPECT_THAT(record().rates, ElementsAre(std::pair{1000.0, 200.0}));
  EXPECT_EQ(record().totals, (std::pair<uint64_t, uint64_t>{5000, 1000}));

  // A 32-bit counter wraps; one of 2^32 or more going back adds nothing.
  set(4294967000, 1500);
  step(5);
  set(1000, 1500);
  step(5);
  // The wrap from 4294967000 to 1000 adds 1296 bytes, or 259.2 per second.
  EXPECT_EQ(record().rates.back(), (std::pair{1296.0 / 5, 0.0}));
  set(5000000000, 1500);
  step(5);
  set(1000, 1500);
  step(5);
  // The fall from 5000000000 is not a 32-bit wrap, so it counts zero; the rise to 5000000000 just
  // before it was counted in full.
  EXPECT_EQ(record().rates.back(), (std::pair{0.0, 0.0}));
  // The total is the sum of each counted delta: 5000, the climb from 6000 to 4294967000, the 1296
  // wrap, and the climb from 1000 to 5000000000.
  EXPECT_EQ(record().totals.first, uint64_t{5000} + (4294967000u - 6000u) + 1296u + (5000000000u - 1000u));
  // Readings went on through all of this with no second search.
  EXPECT_EQ(ssdp.searches().size(), 1u);
}

TEST_F(RouterLoop, AFailedReadingSearchesAgainAndKeepsTheRecord) {
  start();
  // This first step reads zeros as the baseline; the next step, at 5000 each, gives one rate.
  step(5);
  set(5000, 5000);
  step(5);
  ASSERT_EQ(record().rates.size(), 1u);
  Router before = record();

  gateway.broken = true;
  step(5);
  // A failed reading leaves the record as it was, rates and totals included.
  EXPECT_EQ(record(), before);
  gateway.broken = false;
  step(5);  // discovery
  EXPECT_EQ(ssdp.searches().size(), 2u);
  set(9000, 9000);
  step(5);  // a new baseline: the traffic in between is not counted
  EXPECT_EQ(record().rates.size(), 1u);
  set(9500, 9000);
  step(5);
  EXPECT_EQ(record().rates.back(), (std::pair{100.0, 0.0}));
  // Only the 500 received after the new baseline adds to the earlier 5000; the 4000 between the
  // failure and the baseline is lost, and sent stays at 5000.
  EXPECT_EQ(record().totals, (std::pair<uint64_t, uint64_t>{5500, 5000}));
}

TEST_F(RouterLoop, NoGatewayIsSoughtAgainAfterAMinute) {
  // A reply with no LOCATION counts as no gateway.
  ssdp.answer(ssdp_reply("SERVER: no location"));
  start();
  EXPECT_TRUE(record().missing);
  EXPECT_EQ(record().device, std::nullopt);
  step(59);
  EXPECT_EQ(ssdp.searches().size(), 1u);
  // The second search comes exactly 60 seconds after the first.
  step(1);
  EXPECT_EQ(ssdp.searches().size(), 2u);

  // Turning the setting off empties the record once.
  int redraws = 0;
  auto sub = app->observe_global<Router>([&](fw::App&) { ++redraws; });
  app->global<Prefs>().router = false;
  // A full minute passes with the setting off, when a search would be due, yet none is sent.
  step(60);
  EXPECT_EQ(record(), Router{});
  step(5);
  step(5);
  // Later steps leave the already empty record alone, so the observer is told only once.
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(ssdp.searches().size(), 2u);
}

TEST_F(RouterLoop, OffDoesNothing) {
  app->global<Prefs>().router = false;
  int redraws = 0;
  auto sub = app->observe_global<Router>([&](fw::App&) { ++redraws; });
  start();
  for (int i = 0; i < 5; ++i) step(5);
  EXPECT_TRUE(ssdp.searches().empty());
  EXPECT_EQ(redraws, 0);
  app->global<Prefs>().router = true;
  step(5);
  // Turning the setting on is noticed on the next step, which searches at once.
  EXPECT_EQ(ssdp.searches().size(), 1u);
}

TEST_F(RouterLoop, Keeps120Rates) {
  start();
  // The limit, not the wire, is under test: curl answers from a stand-in.
  std::atomic<uint64_t> received{0};
  // The runner answers from the request's arguments: the received action gets the current counter,
  // the sent action always 0.
  platform::RecordingRunner curl([&](const platform::ProcessRequest& r) {
    bool asks_received = std::any_of(r.argv.begin(), r.argv.end(),
                                     [](const std::string& a) { return a.ends_with("#GetTotalBytesReceived\""); });
    return testkit::prints(asks_received ? soap_response("GetTotalBytesReceived", std::to_string(received.load()))
                                         : soap_response("GetTotalBytesSent", "0"))(r);
  });
  platform::ScopedRunner scoped(curl);
  // There are 122 steps. The first reads 0 as the baseline, and each of the other 121 adds 5
  // bytes, a rate of 1.0 per second. Only the newest 120 rates are kept, while the total holds all
  // 121 deltas.
  for (uint64_t i = 0; i <= 121; ++i) {
    received = i * 5;
    step(5);
  }
  ASSERT_EQ(record().rates.size(), 120u);
  EXPECT_EQ(record().totals.first, 121u * 5);
  EXPECT_EQ(record().rates.front(), (std::pair{1.0, 0.0}));
}

TEST_F(RouterLoop, EndsWhenTheApplicationIsGone) {
  start();
  // Destroying the app stops the loop's work: neither readings nor further searches follow.
  app.reset();
  step(5);
  step(60);
  EXPECT_EQ(gateway.readings(), 0u);
  EXPECT_EQ(ssdp.searches().size(), 1u);
}
