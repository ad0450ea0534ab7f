/*
 * Runs a GET through the curl program and splits its output into status and body. `curl_args`
 * builds the command line from the request and its Transport. The process runner caps output at
 * max_body + 3, which leaves room for the three status digits that "-w" appends after a full-size
 * body. Either a cut output or curl's too-large status reports the size limit. Other curl failures
 * yield curl's first line of standard error.
 */
#include "platform/update_fetch.h"

#include <optional>
#include <vector>

#include "build_settings.h"
#include "platform/process.h"

namespace update::fetch {

namespace {

// curl's exit status when the body passes --max-filesize.
constexpr int TOO_LARGE = 63;

// What curl is told: "-q" first, so no ~/.curlrc of the user's has a say;
// "-w" puts the HTTP status's three digits after the body.
std::vector<std::string> curl_args(const std::string& url, const std::string& accept, long timeout_seconds,
                                   size_t max_body, const Transport& how) {
  // The "=" prefix makes the list the exact set curl allows, not an addition to its defaults.
  std::string schemes = "=" + how.schemes;
  std::vector<std::string> argv{"/usr/bin/curl", "-q", "-sS", "-L", "--max-redirs", "5", "--proto", schemes,
                                "--proto-redir", schemes, "--max-time", std::to_string(timeout_seconds),
                                "--max-filesize", std::to_string(max_body), "-H", "Accept: " + accept, "-A",
                                std::string(build::PRODUCT) + " Updater", "-w", "%{http_code}"};
  // --cacert is passed only when a file is given; otherwise the system's store is used.
  if (!how.trusted.empty()) argv.insert(argv.end(), {"--cacert", how.trusted});
  argv.insert(argv.end(), {"--url", url});
  return argv;
}

// Exactly three ASCII digits: "200" gives 200. Anything else means the status is missing.
std::optional<long> status_of(std::string_view digits) {
  if (digits.size() != 3) return std::nullopt;
  long status = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    status = status * 10 + (c - '0');
  }
  return status;
}

// curl's own line ("curl: (7) Failed to connect …") without its newline.
std::string reason(const platform::ProcessOutput& ran) {
  std::string text = ran.err.substr(0, ran.err.find('\n'));
  return text.empty() ? "the web request failed" : text;
}

}  // namespace

fw::Result<Response> get(const std::string& url, const std::string& accept, long timeout_seconds, size_t max_body,
                         const Transport& how) {
  // The process deadline is 5 seconds past curl's own --max-time, so curl normally times out first
  // and reports why.
  platform::ProcessRequest request{curl_args(url, accept, timeout_seconds, max_body, how), std::nullopt,
                                   std::chrono::seconds(timeout_seconds + 5), max_body + 3};
  auto ran = platform::runner().run(request);
  if (!ran) return ran.error();
  if (ran->cut || ran->status == TOO_LARGE)
    return fw::err("the download is larger than " + std::to_string(max_body) + " bytes");
  if (!ran->success()) return fw::err(reason(*ran));
  std::string& out = ran->out;
  // Output shorter than three bytes carries no status.
  auto status = out.size() < 3 ? std::nullopt : status_of(std::string_view(out).substr(out.size() - 3));
  if (!status) return fw::err("the web request gave no status");
  // Stripping the digits leaves only the body.
  out.resize(out.size() - 3);
  return Response{*status, std::move(out)};
}

}  // namespace update::fetch
