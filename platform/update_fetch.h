// HTTP GET for the self-update client (libcurl: TLS against the system's
// trust store, http and https only, a cap on the body).
#pragma once

#include <cstddef>
#include <string>

#include "framework/result.h"

namespace update::fetch {

struct Response {
  long status = 0;
  std::string body;
};

// GET `url` with "Accept: {accept}"; fails on a transport error, a timeout or
// a body over `max_body` bytes.
fw::Result<Response> get(const std::string& url, const std::string& accept, long timeout_seconds, size_t max_body);

}  // namespace update::fetch
