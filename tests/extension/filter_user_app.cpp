// A stand-in for one user's app on the filter's link, for the tests that run
// it as an ordinary user: connects to the filter's socket at argv[1] (root's)
// and then takes commands on standard input, one a line:
//   hello            → "hello STEERS GROUP" (STEERS 1 or 0)
//   watch            → a hello that asks for the setting's changes: as hello,
//                      and each change later comes as "setting ON"; what
//                      is in force comes before its answer and after each
//                      change as "in_force JSON"
//   rules JSON       → sends the rules table (no answer)
//   blocklist JSON   → sends the block list (no answer)
//   enable 1|0       → "enabled ON TEXT" (the setting in force, the refusal)
//   counters [NAME]  → "counters NAME NAME…" (the processes of the table,
//                      those named NAME alone where it is given), then
//                      "bytes NAME:IN:OUT:HOSTS_IN:HOSTS_OUT…" (their
//                      counts, and their hosts' summed)
// and writes every traffic event it receives as "events JSON". Each line is
// flushed at once; it ends when its input or the link ends.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/client.h"
#include "link/counters.h"

namespace {

std::mutex out;
std::string only;  // the name the counters asked for are limited to; guarded by `out`

void say(const std::string& line) {
  std::lock_guard lock(out);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string answer(const frame::Frame& f) {
  const std::string& p = f.payload;
  switch (f.kind) {
    case frame::Kind::hello_reply:
      return "hello " + std::string(p.size() > 1 && p[1] == 1 ? "1" : "0") + " " + (p.size() > 2 ? p.substr(2) : "");
    case frame::Kind::enabled:
      return "enabled " + std::string(!p.empty() && p[0] == 1 ? "1" : "0") + " " + (p.empty() ? "" : p.substr(1));
    case frame::Kind::events:
      return "events " + p;
    case frame::Kind::in_force:
      return "in_force " + p;
    case frame::Kind::setting:
      return "setting " + std::string(p == "\1" ? "1" : "0");
    case frame::Kind::counters: {
      std::string names = "counters", bytes = "\nbytes";
      std::string name;
      {
        std::lock_guard lock(out);
        name = only;
      }
      for (const auto& process : counters::decode(p).value_or(counters::Table{})) {
        if (!name.empty() && process.name != name) continue;
        uint64_t in = 0, out = 0;
        for (const auto& h : process.hosts) {
          in += h.received;
          out += h.sent;
        }
        names += " " + process.name;
        bytes += " " + process.name + ":" + std::to_string(process.received) + ":" + std::to_string(process.sent) + ":" +
                 std::to_string(in) + ":" + std::to_string(out);
      }
      return names + bytes;
    }
    default:
      return "other";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto link = bridge::LinkClient::connect(argv[1], 0);
  if (!link) {
    say("refused " + link.error().message);
    return 1;
  }
  bridge::LinkClient& c = **link;
  std::thread reader([&c] {
    while (auto f = c.receive()) say(answer(*f));
  });
  for (std::string line; std::getline(std::cin, line);) {
    std::string word = line.substr(0, line.find(' ')), rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
    if (word == "hello") (void)c.send(frame::Kind::hello, "");
    if (word == "watch") (void)c.send(frame::Kind::hello, std::string(1, char(frame::kWatching)));
    if (word == "rules") (void)c.send(frame::Kind::set_rules, rest);
    if (word == "blocklist") (void)c.send(frame::Kind::set_blocklist, rest);
    if (word == "enable") (void)c.send(frame::Kind::enable, std::string(1, rest == "1" ? '\1' : '\0'));
    if (word == "counters") {
      {
        std::lock_guard lock(out);
        only = rest;
      }
      (void)c.send(frame::Kind::counters, "");
    }
  }
  c.close();
  reader.join();
  return 0;
}
