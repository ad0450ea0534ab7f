// What the block-list and catalog tests share: an app on the manual loop with
// a temporary HOME, and a loopback server answering from a table of paths.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "firewall/filter.h"
#include "framework/app.h"
#include "http_server.h"
#include "firewall/rules.h"
#include "testkit.h"

namespace rules_test {

// Paths and their answers; an unknown path is a 404. Answers can change while it runs.
class Site {
 public:
  Site() : server_([this](const testkit::HttpRequest& req) { return answer(req); }) {}

  void put(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(m_);
    pages_[path] = testkit::HttpResponse{status, std::move(body), "text/plain", {}};
  }
  void remove(const std::string& path) {
    std::lock_guard lock(m_);
    pages_.erase(path);
  }
  std::string url(const std::string& path) const { return server_.url() + path; }
  // How many requests asked for `path`.
  size_t hits(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target == path;
    return n;
  }
  size_t requests() const { return server_.requests().size(); }

 private:
  testkit::HttpResponse answer(const testkit::HttpRequest& req) {
    std::lock_guard lock(m_);
    auto it = pages_.find(req.target);
    return it == pages_.end() ? testkit::HttpResponse{404, "", "text/plain", {}} : it->second;
  }

  std::mutex m_;
  std::map<std::string, testkit::HttpResponse> pages_;
  testkit::HttpServer server_;
};

// The app with the texts it hands to the filter program recorded, which the
// filter has told that nobody changed what it holds since it started.
struct AppOnLoop {
  AppOnLoop() {
    app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) { f.in_force = filter::InForce{}; });
  }
  void settle() { loop.settle(bg); }
  Firewall& firewall() { return app.global<Firewall>(); }

  testkit::TempHome home;
  fw::ManualLoop loop;
  fw::Background bg{2};
  fw::App app{loop, bg};
  std::vector<std::string> sent;    // block lists
  std::vector<std::string> tables;  // rules tables
  filter::ScopedSend recorder{[this](bool blocklist, std::string_view text) {
    (blocklist ? sent : tables).emplace_back(text);
  }};
};

}  // namespace rules_test
