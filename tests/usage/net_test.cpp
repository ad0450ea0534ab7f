// Interface counters (the routing-message walk and its Linux source), the
// speed text, the boot time and IP addresses.
#include <gtest/gtest.h>

#include <cstring>

#include "usage/net.h"
#include "platform/iflist.h"
#include "platform/proc.h"

namespace {

// One interface record as the kernel lays it out: a 160-byte header, then
// the link-level address record (name length at 5, name at 8).
std::string message(std::string_view name, uint32_t flags, uint64_t in, uint64_t out, uint8_t type = 18) {
  // The size is the 160-byte header, the 8 bytes of the address record before the name, the name
  // and 4 bytes of padding. For "en0" that is 175, and that total is stored as the record's
  // length, so the walk steps exactly onto the next record.
  std::string m(160 + 8 + name.size() + 4, '\0');
  // Writes a value's bytes in host order at any byte offset. memcpy avoids misaligned stores at
  // odd offsets such as 3 and 165.
  auto put = [&](size_t at, auto v) { std::memcpy(m.data() + at, &v, sizeof v); };
  put(0, static_cast<uint16_t>(m.size()));
  // Type 18 is what the tests count as an interface record. The en1 records use 14 to show that
  // other types are skipped.
  put(3, type);
  // Bit 0x8 marks loopback, as lo0's 0x8|0x1 shows, and loopback is never counted.
  put(8, flags);
  put(96, in);
  put(104, out);
  // Offset 165 is byte 5 of the address record that starts at 160.
  put(165, static_cast<uint8_t>(name.size()));
  std::memcpy(m.data() + 168, name.data(), name.size());
  return m;
}

// An interface list answering with fixed bytes, or failing.
struct FakeList : platform::InterfaceList {
  std::string bytes;
  // calls is raised before the comparison, so the first call is number 1.
  int fail_on_call = 0;  // 1: the size query fails, 2: the read fails
  int calls = 0;
  // Works in two steps: a null buffer asks for the size, and a second call copies at most *size
  // bytes and reports how many it copied.
  int read(void* buffer, size_t* size) override {
    if (++calls == fail_on_call) return -1;
    if (!buffer) {
      *size = bytes.size();
      return 0;
    }
    size_t n = std::min(*size, bytes.size());
    std::memcpy(buffer, bytes.data(), n);
    *size = n;
    return 0;
  }
};

// Only en0 and utun3 count, since lo0 is loopback and en1 is type 14, which gives 5000+40=5040 in
// and 700+60=760 out.
const std::string TABLE = message("lo0", 0x8 | 0x1, 1000, 1000) + message("en0", 0x1, 5000, 700) +
                          message("utun3", 0x1, 40, 60) + message("en1", 0x1, 1, 2, 14);

}  // namespace

TEST(Counters, SumsEveryNonLoopbackInterfaceRecord) {
  // With no adapter, every counted record is added up.
  EXPECT_EQ(net::sum(TABLE, std::nullopt), net::Bytes(5040, 760));
}

TEST(Counters, AdapterSelectsOneInterfaceByName) {
  struct Case {
    std::optional<std::string> adapter;
    net::Bytes want;
  };
  // The adapter must equal a record's name exactly.
  for (const auto& c : std::vector<Case>{{"en0", {5000, 700}},
                                         {"utun3", {40, 60}},
                                         {"en", {0, 0}},          // no prefix match
                                         {"en1", {0, 0}},         // not an interface record
                                         {"lo0", {0, 0}},         // loopback never counts
                                         {"missing", {0, 0}}}) {
    EXPECT_EQ(net::sum(TABLE, c.adapter), c.want) << c.adapter.value_or("");
  }
}

TEST(Counters, WalkStopsAtZeroLengthAndShortTails) {
  // The 200 zero bytes begin with a record length of 0, which ends the walk, so en1 after them
  // adds nothing.
  std::string zero = message("en0", 1, 10, 20) + std::string(200, '\0') + message("en1", 1, 1, 1);
  EXPECT_EQ(net::sum(zero, std::nullopt), net::Bytes(10, 20));
  // A tail shorter than a header is not read.
  std::string cut = TABLE.substr(0, TABLE.size() - 20) + message("en2", 1, 7, 7).substr(0, 150);
  EXPECT_EQ(net::sum(cut, std::nullopt), net::Bytes(5040, 760));
  // A record whose length runs past the table still counts without an
  // adapter, but its name cannot be read.
  std::string over = message("en5", 1, 3, 4);
  // The length byte claims 250 bytes of a 175-byte string.
  over[0] = static_cast<char>(250);
  EXPECT_EQ(net::sum(over, std::nullopt), net::Bytes(3, 4));
  // The name starts at 168 and is 3 bytes long, but only 2 remain, so no adapter can match it.
  over.resize(170);  // name length says 3 bytes, only 2 present
  EXPECT_EQ(net::sum(over, std::string("en5")), net::Bytes(0, 0));
}

TEST(Counters, NameMustBeValidUtf8) {
  // A name that is not UTF-8 cannot match any adapter, yet its counters still count when no
  // adapter is chosen.
  std::string bad = message("e\xff", 1, 3, 4);
  EXPECT_EQ(net::sum(bad, std::string("e\xff")), net::Bytes(0, 0));
  EXPECT_EQ(net::sum(bad, std::nullopt), net::Bytes(3, 4));
}

TEST(Counters, SumsWrapAt64Bits) {
  // UINT64_MAX+2 wraps to 1, and out is 1+1=2.
  std::string t = message("a", 1, UINT64_MAX, 1) + message("b", 1, 2, 1);
  EXPECT_EQ(net::sum(t, std::nullopt), net::Bytes(1, 2));
}

TEST(Counters, AdaptersAreTheUsedNonLoopbackNamesSortedOnce) {
  // eth0 appears twice but is listed once. idle0 has no traffic, lo is loopback, en1 is type 14
  // and e\xff is not UTF-8, so none of them are listed.
  std::string t = message("wlan0", 1, 0, 9) + message("lo", 0x9, 50, 50) + message("eth0", 1, 4, 0) +
                  message("idle0", 1, 0, 0) + message("en1", 1, 1, 2, 14) + message("e\xff", 1, 3, 4) +
                  message("eth0", 1, 1, 1);
  EXPECT_EQ(net::adapters(t), (std::vector<std::string>{"eth0", "wlan0"}));
  EXPECT_TRUE(net::adapters("").empty());
}

TEST(Counters, TotalsReadTheTableOrGiveNone) {
  FakeList list;
  list.bytes = TABLE;
  platform::ScopedInterfaceList scoped(list);
  EXPECT_EQ(net::totals(std::nullopt), net::Bytes(5040, 760));
  // One call for the size, then one for the contents.
  EXPECT_EQ(list.calls, 2);  // size, then contents
  for (int failing : {1, 2}) {
    FakeList broken;
    broken.bytes = TABLE;
    broken.fail_on_call = failing;
    platform::ScopedInterfaceList s(broken);
    EXPECT_EQ(net::table(), std::nullopt);
    // The counter is reset so fail_on_call counts again from the totals call.
    broken.calls = 0;
    EXPECT_EQ(net::totals(std::string("en0")), std::nullopt);
  }
}

TEST(LinuxInterfaces, ProcNetDevBecomesRecords) {
  const char* dev =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
      "compressed\n"
      "    lo: 1000       10    0    0    0     0          0         0     1000      10    0    0    0     0       0 0\n"
      "  eth0: 18446744073709551000 20 0 0 0 0 0 0 333 4 0 0 0 0 0 0\n"
      "veth-a:   50 1 0 0 0 0 0 0   70 1 0 0 0 0 0 0\n";
  // The flag callback marks lo as loopback with 0x9, which includes 0x8, and every other name as
  // up.
  auto table = platform::iflist_from_proc(dev, [](std::string_view name) { return name == "lo" ? 0x9u : 0x1003u; });
  // eth0's 18446744073709551000 plus veth-a's 50 gives 18446744073709551050 in, and 333+70=403
  // out, with lo left out.
  EXPECT_EQ(net::sum(table, std::nullopt), net::Bytes(18446744073709551050ull, 403));
  EXPECT_EQ(net::sum(table, std::string("eth0")), net::Bytes(18446744073709551000ull, 333));
  EXPECT_EQ(net::sum(table, std::string("veth-a")), net::Bytes(50, 70));
  EXPECT_EQ(net::sum(table, std::string("lo")), net::Bytes(0, 0));
}

TEST(LinuxInterfaces, TheSystemTableHasTheLoopbackInterface) {
  // This reads the live system table, so it depends on the host having a loopback interface.
  auto table = net::table();
  ASSERT_TRUE(table);
  EXPECT_TRUE(net::totals(std::nullopt));
  EXPECT_NE(table->find("lo"), std::string::npos);
}

TEST(SpeedText, Bytes) {
  // BITS is a global, so each formatting test sets it first.
  net::BITS = false;
  struct Case {
    double in;
    const char* want;
  };
  // The cases pin down the rules: below 1000 the fraction is dropped (999.9 gives 999), 999999
  // stays in kB as 1000.0, and negative input shows as 0.
  for (const auto& c : std::vector<Case>{{0, "0 B/s"},
                                         {999, "999 B/s"},
                                         {999.9, "999 B/s"},
                                         {1000, "1 kB/s"},
                                         {1500, "1.5 kB/s"},
                                         {1234567, "1.2 MB/s"},
                                         {999999, "1000.0 kB/s"},
                                         {-5, "0 B/s"},
                                         {2e9, "2 GB/s"}}) {
    EXPECT_EQ(net::fmt_speed(c.in), c.want) << c.in;
  }
}

TEST(SpeedText, Bits) {
  net::BITS = true;
  struct Case {
    double in;
    const char* want;
  };
  // Bytes are multiplied by 8: 100 gives 800 bps and 124.9 gives 999.2, which shows as 999 bps.
  // From 125 (1000 bits) up, one decimal is shown.
  for (const auto& c : std::vector<Case>{{0, "0 bps"},
                                         {100, "800 bps"},
                                         {124.9, "999 bps"},
                                         {125, "1.0 kbps"},
                                         {125000, "1.0 Mbps"},
                                         {1.5e6, "12.0 Mbps"},
                                         {125e6, "1.0 Gbps"},
                                         {125e9, "1000.0 Gbps"}}) {
    EXPECT_EQ(net::fmt_speed(c.in), c.want) << c.in;
  }
  // Restored so that later tests format in bytes.
  net::BITS = false;
}

TEST(BootTime, ReadsTheBtimeLine) {
  EXPECT_EQ(platform::parse_btime("cpu  1 2 3\nintr 5\nbtime 1765700000\nprocesses 9\n"), 1765700000);
  EXPECT_EQ(platform::parse_btime("cpu 1\n"), std::nullopt);
  EXPECT_EQ(platform::parse_btime("btime x\n"), std::nullopt);
  auto boot = platform::boot_time();
  ASSERT_TRUE(boot);
  // Repeated calls give the same boot time.
  EXPECT_EQ(platform::boot_time(), boot);
}

TEST(BootId, IsTheKernelsIdWithoutTheLineBreak) {
  auto id = platform::boot_id();
  ASSERT_TRUE(id);
  // 36 characters is the text form of a UUID.
  EXPECT_EQ(id->size(), 36u) << *id;  // a UUID
  EXPECT_EQ(id->find('\n'), std::string::npos);
}

TEST(Addresses, ParseFormatAndLocalRanges) {
  struct Case {
    const char* text;
    bool local;
  };
  // The cases bound the local ranges: 172.31 is in and 172.32 is out, febf is in and fec0 is out.
  // 100.64, :: and IPv4-mapped addresses are not local.
  for (const auto& c : std::vector<Case>{{"10.0.0.1", true},      {"127.0.0.1", true},   {"169.254.3.4", true},
                                         {"172.16.0.1", true},    {"172.31.255.1", true}, {"192.168.1.20", true},
                                         {"172.32.0.1", false},   {"100.64.0.1", false}, {"8.8.8.8", false},
                                         {"fe80::1", true},       {"febf::1", true},     {"fec0::1", false},
                                         {"fd12::1", true},       {"fc00::", true},      {"::1", true},
                                         {"::", false},           {"::ffff:10.0.0.1", false},
                                         {"2001:db8::1", false}}) {
    auto ip = net::parse_ip(c.text);
    ASSERT_TRUE(ip) << c.text;
    EXPECT_EQ(net::is_local(*ip), c.local) << c.text;
    // Each text here is already in canonical form, so parsing and formatting return it unchanged.
    EXPECT_EQ(net::text(*ip), c.text);
  }
  // Rejects leading zeros, zone suffixes such as %en0 and trailing spaces.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "256.1.1.1", "fe80::1%en0", "host", "1.2.3.4 "})
    EXPECT_FALSE(net::parse_ip(bad)) << bad;
  // Formatting lowercases and compresses the run of zero groups.
  EXPECT_EQ(net::text(*net::parse_ip("2001:DB8:0:0::1")), "2001:db8::1");
  // Every IPv4 address orders before every IPv6 one, even the highest against ::.
  EXPECT_LT(*net::parse_ip("255.255.255.255"), *net::parse_ip("::"));
}
