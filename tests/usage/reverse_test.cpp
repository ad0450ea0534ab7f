// Reverse lookups through a fake resolver: the cache, the batches of 16
// threads and the grouping by display host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "usage/hosts.h"

namespace {

net::Ip ip(const char* text) { return *net::parse_ip(text); }

// Answers from a table and records every lookup.
struct FakeDns {
  std::map<net::Ip, std::string> names;
  std::mutex m;
  std::vector<net::Ip> asked;
  std::optional<std::string> operator()(const net::Ip& a) {
    std::lock_guard lock(m);
    asked.push_back(a);
    auto it = names.find(a);
    return it == names.end() ? std::nullopt : std::optional(it->second);
  }
};

hosts::AppIpBytes deltas(std::initializer_list<std::tuple<const char*, const char*, net::Bytes>> rows) {
  hosts::AppIpBytes out;
  for (const auto& [app, address, bytes] : rows) out[{app, ip(address)}] = bytes;
  return out;
}

}  // namespace

// Each test uses addresses of its own: the cache lives as long as the process.
TEST(Reverse, PrivateAddressesNeverReachTheResolver) {
  FakeDns dns;
  hosts::ScopedResolver scoped([&](const net::Ip& a) { return dns(a); });
  auto out = hosts::by_domain(deltas({{"Mail", "192.168.1.9", {10, 1}}, {"Mail", "fe80::9", {5, 5}}, {"Web", "10.1.1.1", {1, 0}}}));
  EXPECT_TRUE(dns.asked.empty());
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ((out[{"Mail", "Local network"}]), net::Bytes(15, 6));
  EXPECT_EQ((out[{"Web", "Local network"}]), net::Bytes(1, 0));
  EXPECT_TRUE(hosts::by_domain({}).empty());
}

TEST(Reverse, NamesGroupByRegistrableDomainAndAreAskedOnce) {
  FakeDns dns;
  dns.names = {{ip("203.0.113.1"), "a.cdn.example.com"}, {ip("203.0.113.2"), "B.CDN.example.com."},
               {ip("2001:db8::7"), "v6.example.org"}};
  hosts::ScopedResolver scoped([&](const net::Ip& a) { return dns(a); });
  auto first = hosts::by_domain(deltas({{"Web", "203.0.113.1", {100, 10}},
                                        {"Web", "203.0.113.2", {50, 5}},
                                        {"Mail", "203.0.113.1", {7, 7}},
                                        {"Mail", "2001:db8::7", {1, 1}},
                                        {"Mail", "2001:db8::5", {3, 0}}}));
  EXPECT_EQ(first.size(), 4u);
  EXPECT_EQ((first[{"Web", "example.com"}]), net::Bytes(150, 15));
  EXPECT_EQ((first[{"Mail", "example.com"}]), net::Bytes(7, 7));
  EXPECT_EQ((first[{"Mail", "example.org"}]), net::Bytes(1, 1));
  EXPECT_EQ((first[{"Mail", "2001:db8::5"}]), net::Bytes(3, 0));  // failed: the address's text
  // Each once (one batch, so in any order).
  std::sort(dns.asked.begin(), dns.asked.end());
  EXPECT_EQ(dns.asked, (std::vector<net::Ip>{ip("203.0.113.1"), ip("203.0.113.2"), ip("2001:db8::5"), ip("2001:db8::7")}));

  dns.names[ip("2001:db8::5")] = "late.example.net";
  auto again = hosts::by_domain(deltas({{"Mail", "2001:db8::5", {1, 0}}, {"Web", "203.0.113.2", {1, 1}}}));
  EXPECT_EQ(dns.asked.size(), 4u);  // answers, failures included, are final
  EXPECT_EQ((again[{"Mail", "2001:db8::5"}]), net::Bytes(1, 0));
  EXPECT_EQ((again[{"Web", "example.com"}]), net::Bytes(1, 1));
  std::lock_guard lock(hosts::NAMES().m);
  EXPECT_EQ(hosts::NAMES().map.at(ip("2001:db8::5")), std::nullopt);
}

TEST(Reverse, FortyAddressesRunInBatchesOfSixteenThreads) {
  // Each lookup waits until its whole batch is running at once, so lookups run
  // in parallel; none may start before the batch before it has finished.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<net::Ip>> batches;
  const std::vector<size_t> sizes{16, 16, 8};
  size_t running = 0, done = 0;
  bool stuck = false;
  hosts::ScopedResolver scoped([&](const net::Ip& a) -> std::optional<std::string> {
    std::unique_lock lock(m);
    if (running == 0) batches.emplace_back();
    size_t b = batches.size() - 1;
    batches[b].push_back(a);
    ++running;
    cv.notify_all();
    size_t want = b < sizes.size() ? sizes[b] : 0;
    // A guard against a serial run, not a timing assumption: it only ends a failing test.
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return batches[b].size() >= want; })) stuck = true;
    if (++done == want) running = done = 0;
    return std::nullopt;
  });
  std::vector<net::Ip> addresses;
  for (int i = 40; i-- > 0;) addresses.push_back(ip(("198.51.100." + std::to_string(100 + i)).c_str()));
  addresses.push_back(addresses.front());  // a repeat is looked up once
  auto out = hosts::domains(addresses);
  EXPECT_FALSE(stuck);
  ASSERT_EQ(batches.size(), 3u);
  for (size_t b = 0; b < 3; ++b) EXPECT_EQ(batches[b].size(), sizes[b]);
  // The batches follow the sorted order.
  for (const auto& a : batches[0]) EXPECT_LT(a, ip("198.51.100.116"));
  for (const auto& a : batches[2]) EXPECT_GE(a, ip("198.51.100.132"));
  EXPECT_EQ(out.size(), 40u);
  EXPECT_EQ(out.at(ip("198.51.100.120")), "198.51.100.120");
}

TEST(Reverse, SystemResolverAnswersLoopbackLocally) {
  // 127.0.0.1 is named by /etc/hosts, which the resolver reads first, so
  // nothing leaves the machine. Without that line the test must not ask.
  std::ifstream etc("/etc/hosts");
  std::string line;
  bool listed = false;
  while (std::getline(etc, line)) listed |= line.starts_with("127.0.0.1");
  ASSERT_TRUE(listed) << "/etc/hosts does not name 127.0.0.1";
  auto name = hosts::reverse(ip("127.0.0.1"));
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
}
