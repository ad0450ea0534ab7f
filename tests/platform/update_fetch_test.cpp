// The updater's transport: which schemes a fetch and its redirects may use.
// A release build allows https alone; the servers here are on loopback: an
// https one with a certificate of the tests' own, and a plain http one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app_loop.h"
#include "http_server.h"
#include "platform/process.h"
#include "platform/update_fetch.h"
#include "spawn_kit.h"

namespace {

const std::string TLS = std::string(PURLOW_FIXTURES) + "/tls/";

// tls_server.py, stopped when the object goes.
class TlsServer {
 public:
  // Runs the loopback HTTPS server with the tests' certificate and key, and with the address it
  // should redirect to. The server writes its port down the pipe. The parent closes its own write
  // end, so the read below meets end of input rather than waiting forever if the server exits
  // without printing. If pipe() fails, pid_ stays -1 and port_ stays 0, so up() is false.
  explicit TlsServer(const std::string& redirect_to) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = test_kit::spawn({"python3", PURLOW_TLS_SERVER, TLS + "loopback.crt", TLS + "loopback.key", redirect_to}, fds[1]);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    // A missing or unparsable port leaves port_ at 0, which up() reports as a server that never
    // came up.
    if (fscanf(out, "%hu", &port_) != 1) port_ = 0;
    fclose(out);
  }
  // The server is signalled and also reaped, so no zombie is left behind and its port is closed
  // before the next test starts.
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

// Every request to the plain server gets a 200 with body "plain". The tests read that body, or
// they check that no request reached the server at all.
testkit::HttpResponse answer_plain(const testkit::HttpRequest&) { return {200, "plain", "text/plain", {}}; }

// The release policy: only the https scheme is allowed, and the only certificate trusted is the
// tests' own loopback one.
const update::fetch::Transport RELEASE{"https", TLS + "loopback.crt"};

TEST(UpdateFetch, ReleaseTransportRefusesPlainHttp) {
  testkit::HttpServer plain(answer_plain);
  // The URL is plain http. The empty request log at the next check shows that the refusal happens
  // before any connection is made.
  auto r = update::fetch::get(plain.url() + "/latest.json", "application/json", 10, 1024, RELEASE);
  ASSERT_FALSE(r);
  EXPECT_TRUE(plain.requests().empty());
}

TEST(UpdateFetch, ReleaseTransportFollowsHttpsButRefusesARedirectToHttp) {
  testkit::HttpServer plain(answer_plain);
  // This server answers /ok with "fine" and redirects /latest.json to the plain server's http URL.
  TlsServer tls(plain.url() + "/latest.json");
  ASSERT_TRUE(tls.up());

  auto ok = update::fetch::get(tls.url("/ok"), "application/json", 10, 1024, RELEASE);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body, "fine");

  // The first hop over https is allowed, but the redirect to http is refused before it is
  // followed, so the plain server logs nothing.
  auto redirected = update::fetch::get(tls.url("/latest.json"), "application/json", 10, 1024, RELEASE);
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(plain.requests().empty());
}

TEST(UpdateFetch, TheTestBuildAlsoFetchesOverHttpFromItsLoopbackServers) {
  testkit::HttpServer plain(answer_plain);
  // With no transport given, the test build's default is used, and it also accepts http.
  auto r = update::fetch::get(plain.url() + "/latest.json", "application/json", 10, 1024);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "plain");
}

// The request runs in a curl program of its own, so the app's process never
// loads a TLS stack: what it is told and how its answer is read.
TEST(UpdateFetch, TheRequestRunsInTheCurlProgram) {
  // The recorded run prints "{}204". The fetch takes the last three characters as the status and
  // the rest as the body, which gives status 204 and body "{}".
  platform::RecordingRunner runner{testkit::prints("{}204")};
  platform::ScopedRunner scoped{runner};
  auto r = update::fetch::get("https://u.test/latest.json", "application/json", 10, 1024, RELEASE);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->body, "{}");
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<std::string>& argv = calls[0].argv;
  ASSERT_GE(argv.size(), 4u);
  EXPECT_EQ(argv[0], "/usr/bin/curl");
  EXPECT_EQ(argv[1], "-q");  // no ~/.curlrc has a say
  // Gives the argument that follows the first occurrence of a flag, or "(none)" when the flag is
  // absent or comes last, so a missing flag fails with a readable value.
  auto after = [&](const std::string& flag) {
    auto it = std::find(argv.begin(), argv.end(), flag);
    return it == argv.end() || it + 1 == argv.end() ? std::string("(none)") : *(it + 1);
  };
  EXPECT_EQ(after("--proto"), "=https");
  EXPECT_EQ(after("--proto-redir"), "=https");
  EXPECT_EQ(after("--cacert"), TLS + "loopback.crt");
  EXPECT_EQ(after("--max-filesize"), "1024");
  EXPECT_EQ(after("-H"), "Accept: application/json");
  EXPECT_EQ(after("-A"), "Purlow Updater");
  // The URL is always passed as the final two arguments, after --url.
  EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()),
            (std::vector<std::string>{"--url", "https://u.test/latest.json"}));
  // 1024 + 3 = 1027: a body at the full cap plus the status still fits within the runner's output
  // limit.
  EXPECT_EQ(calls[0].max_out, 1024u + 3);  // the body and the status's three digits
}

TEST(UpdateFetch, CurlsFailuresAreErrors) {
  struct Case {
    const char* what;
    platform::RecordingRunner::Responder answer;
    std::string message;
  } cases[] = {
      {"not started", testkit::missing_program(), "no such file"},
      {"refused", testkit::prints("", 7), "curl: (7) Failed to connect"},
      {"over the cap", testkit::prints("", 63), "the download is larger than 1024 bytes"},
      {"cut by the runner", [](const platform::ProcessRequest&) {
         platform::ProcessOutput o;
         o.cut = true;
         return fw::Result<platform::ProcessOutput>(o);
       }, "the download is larger than 1024 bytes"},
      {"no status", testkit::prints("x"), "the web request gave no status"},
  };
  for (auto& c : cases) {
    // The recorded responses give only stdout and an exit status, so curl's stderr line is added
    // here for exit status 7. The expected message shows that the trailing newline is dropped.
    // Exit status 63 and a cut output both map to the size message, and the one-character output
    // "x" is too short to carry a status.
    platform::RecordingRunner runner{[&c](const platform::ProcessRequest& r) {
      auto out = c.answer(r);
      if (out && out->status == 7) out->err = "curl: (7) Failed to connect\n";
      return out;
    }};
    platform::ScopedRunner scoped{runner};
    auto r = update::fetch::get("https://u.test/a", "application/octet-stream", 10, 1024, RELEASE);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
}

}  // namespace
