// The updater's transport: which schemes a fetch and its redirects may use.
// A release build allows https alone; the servers here are on loopback: an
// https one with a certificate of the tests' own, and a plain http one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "http_server.h"
#include "platform/update_fetch.h"
#include "spawn_kit.h"

namespace {

const std::string TLS = std::string(PURLOW_FIXTURES) + "/tls/";

// tls_server.py, stopped when the object goes.
class TlsServer {
 public:
  explicit TlsServer(const std::string& redirect_to) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = test_kit::spawn({"python3", PURLOW_TLS_SERVER, TLS + "loopback.crt", TLS + "loopback.key", redirect_to}, fds[1]);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    if (fscanf(out, "%hu", &port_) != 1) port_ = 0;
    fclose(out);
  }
  ~TlsServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  bool up() const { return port_ != 0; }

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

testkit::HttpResponse answer_plain(const testkit::HttpRequest&) { return {200, "plain", "text/plain", {}}; }

const update::fetch::Transport RELEASE{"https", TLS + "loopback.crt"};

TEST(UpdateFetch, ReleaseTransportRefusesPlainHttp) {
  testkit::HttpServer plain(answer_plain);
  auto r = update::fetch::get(plain.url() + "/latest.json", "application/json", 10, 1024, RELEASE);
  ASSERT_FALSE(r);
  EXPECT_TRUE(plain.requests().empty());
}

TEST(UpdateFetch, ReleaseTransportFollowsHttpsButRefusesARedirectToHttp) {
  testkit::HttpServer plain(answer_plain);
  TlsServer tls(plain.url() + "/latest.json");
  ASSERT_TRUE(tls.up());

  auto ok = update::fetch::get(tls.url("/ok"), "application/json", 10, 1024, RELEASE);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body, "fine");

  auto redirected = update::fetch::get(tls.url("/latest.json"), "application/json", 10, 1024, RELEASE);
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(plain.requests().empty());
}

TEST(UpdateFetch, TheTestBuildAlsoFetchesOverHttpFromItsLoopbackServers) {
  testkit::HttpServer plain(answer_plain);
  auto r = update::fetch::get(plain.url() + "/latest.json", "application/json", 10, 1024);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "plain");
}

}  // namespace
