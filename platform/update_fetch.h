// HTTP GET for the self-update client, run by the curl program (TLS against
// the system's trust store, https only in a release build, a cap on the
// body): the app's own process loads no TLS stack for a request it seldom makes.
#pragma once

#include <cstddef>
#include <string>

#include "build_settings.h"
#include "framework/result.h"

namespace update::fetch {

struct Response {
  long status = 0;
  std::string body;
};

// How a request may travel.
struct Transport {
  // The schemes the address and every redirect may use, as curl lists
  // them: "https" in a release build, so a redirect to http is refused too;
  // the test build adds "http" for its loopback servers.
  std::string schemes = build::FETCH_SCHEMES;
  // A file of certificates trusted instead of the system's store (empty:
  // the system's).
  std::string trusted;
};

// GET `url` with "Accept: {accept}"; fails on a transport error, a scheme
// `how` does not allow, a timeout or a body over `max_body` bytes.
fw::Result<Response> get(const std::string& url, const std::string& accept, long timeout_seconds, size_t max_body,
                         const Transport& how = {});

}  // namespace update::fetch
