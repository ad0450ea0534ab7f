// A filter on a manual loop with a temporary folder, a code-identity double,
// the simulated provider and a client that keeps the events it receives.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "extension/filter.h"
#include "extension/simulated.h"
#include "framework/executor.h"

namespace filter_test {

using namespace PurlowFilter;

// Code identities by token; counts the look-ups. A token in `working` is
// pending until `finish` hands its code out and says the identity is ready.
class FakeIdentity final : public CodeIdentity {
 public:
  std::map<std::string, Code> codes;
  std::set<std::string> working;
  bool answer_at_once = false;
  int lookups = 0;
  // Runs inside the next look-up: what another thread does while a flow is
  // being decided.
  std::function<void()> meanwhile;
  std::optional<Code> lookup(std::string_view token) override {
    ++lookups;
    if (meanwhile) std::exchange(meanwhile, nullptr)();
    if (working.contains(std::string(token))) {
      Code later;
      later.pending = true;
      // The answer comes in before the asking thread has held its flow.
      if (answer_at_once) finish(std::string(token));
      return later;
    }
    auto it = codes.find(std::string(token));
    if (it == codes.end()) return std::nullopt;
    return it->second;
  }
  void when_ready(std::function<void()> ready) override { ready_ = std::move(ready); }
  static constexpr gid_t kAppGroup = 4242;
  bool app_group(gid_t egid) const override { return egid == kAppGroup; }
  void finish(const std::string& token) {
    working.erase(token);
    if (ready_) ready_();
  }

 private:
  std::function<void()> ready_;
};

class FakeClient final : public Client {
 public:
  std::vector<std::string> received;
  void events(std::string_view bytes) override { received.emplace_back(bytes); }
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/purlow-filter-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline Code unsigned_program(const std::string& path) { return Code{path, "", "", false, false, false}; }

class FilterTest : public ::testing::Test {
 protected:
  FilterTest() : folder(dir.path() + "/state") { std::ofstream(resolv_conf()) << "nameserver 9.9.9.9\n"; }

  void SetUp() override { make(); }

  // A fresh filter over the same folder, as after a restart of the daemon.
  void make() {
    filter = std::make_shared<Filter>(folder, loop, identity, std::vector<std::string>{resolv_conf()});
    filter->start(provider);
  }

  // The list a restart would put in force: none when none is stored.
  std::optional<Blocklist> stored_list() const {
    auto file = folder.open(kBlocklistFile);
    if (!file || !*file) return std::nullopt;
    auto list = Blocklist::open(**file);
    ::close(**file);
    EXPECT_TRUE(list) << list.error().message;
    return list ? std::optional<Blocklist>(std::move(*list)) : std::nullopt;
  }
  // Whether the list a restart would put in force holds exactly `names`.
  ::testing::AssertionResult stores(const std::vector<std::string>& names) const {
    auto list = stored_list();
    if (!list) return ::testing::AssertionFailure() << "no list stored";
    if (list->size() != names.size()) return ::testing::AssertionFailure() << list->size() << " names stored";
    for (const std::string& n : names)
      if (!list->contains(n)) return ::testing::AssertionFailure() << n.substr(0, 40) << " not stored";
    return ::testing::AssertionSuccess();
  }

  // The configured resolvers: 9.9.9.9 until a test writes others.
  std::string resolv_conf() const { return dir.path() + "/resolv.conf"; }

  // A flow of the program behind `token` to `address` (port 443, TCP).
  Flow flow(FlowId id, const std::string& token, const std::string& address,
            std::optional<std::string> name = std::nullopt) {
    Flow f;
    f.id = id;
    f.token = token;
    f.remote = Endpoint{address, "443"};
    f.remote_hostname = std::move(name);
    return f;
  }

  void connect() {
    client = std::make_shared<FakeClient>();
    filter->accept(client);
  }

  // The events received so far, parsed; each one checked to be an object of
  // exactly the three arrays, and the questions that ended where any did.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    if (!client) return out;
    for (const auto& text : client->received) {
      auto j = nlohmann::json::parse(text);
      bool ended = j.contains("ended");
      EXPECT_EQ(j.size(), ended ? 4u : 3u) << text;
      EXPECT_TRUE(!ended || (j["ended"].is_array() && !j["ended"].empty())) << text;
      for (const char* k : {"flows", "blocked", "ask"}) EXPECT_TRUE(j.at(k).is_array()) << text;
      out.push_back(j);
    }
    return out;
  }

  TempDir dir;
  Folder folder;
  fw::ManualLoop loop;
  FakeIdentity identity;
  std::shared_ptr<SimulatedProvider> provider = std::make_shared<SimulatedProvider>();
  std::shared_ptr<Filter> filter;
  std::shared_ptr<FakeClient> client;
};

}  // namespace filter_test
