#include "platform/update_fetch.h"

#include <curl/curl.h>

#include <memory>

#include "build_settings.h"

namespace update::fetch {

namespace {

struct Sink {
  std::string body;
  size_t max = 0;
  bool too_large = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > sink->max) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, n);
  return n;
}

struct Global {
  Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

fw::Result<Response> get(const std::string& url, const std::string& accept, long timeout_seconds, size_t max_body,
                         const Transport& how) {
  static Global global;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fw::err("could not start a web request");
  std::string accept_header = "Accept: " + accept;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, accept_header.c_str()),
                                                                      curl_slist_free_all);
  std::string agent = std::string(build::PRODUCT) + " Updater";
  Sink sink{{}, max_body, false};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, how.schemes.c_str());
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, how.schemes.c_str());
  if (!how.trusted.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, how.trusted.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(h);
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return fw::err("the download is larger than " + std::to_string(max_body) + " bytes");
  if (rc != CURLE_OK) return fw::err(curl_easy_strerror(rc));
  Response out;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(sink.body);
  return out;
}

}  // namespace update::fetch
