/*
 * Performs a GET as a chain of single requests and follows redirects itself instead of leaving
 * them to libcurl. Each pass of the loop parses the current URL into an origin, works out the time
 * left, sets up a fresh handle and runs it. Two callbacks share a Transfer with that pass: one
 * gathers the body, the other watches the cancel flag. A redirect only replaces the URL for the
 * next pass; another status ends the call with its body.
 */
#include "base/http_get.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvane {

namespace {

constexpr int kMaxRedirects = 5;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::string body;
  std::size_t max_body = 0;
  bool too_large = false;
  const std::atomic<bool>* cancel = nullptr;
};

// Returning less than was offered makes libcurl abort with a write error. With `max_body` 10 and 8
// bytes held, 2 more fit, while a chunk of 3 is refused whole.
extern "C" size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// A non-zero result aborts the transfer.
extern "C" int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->cancel != nullptr && t->cancel->load()) ? 1 : 0;
}

/// Lower-case scheme, host and port (default port filled in); no value for a
/// URL that does not parse or is not http(s).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// `protocols` is compared as whole text: anything but "http,https" must equal the URL's scheme
// exactly, so "https,http" would refuse every URL.
std::optional<Origin> origin_of(const std::string& url, const std::string& protocols) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&u](CURLUPart p, unsigned flags) -> std::optional<std::string> {
    char* out = nullptr;
    if (curl_url_get(u.get(), p, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  if (protocols != "http,https" && protocols != *scheme) return std::nullopt;
  return Origin{*scheme, *host, *port};
}

}  // namespace

Result<HttpGetReply> http_get(const HttpGetRequest& request) {
  init_curl_once();
  const std::string& protocols = request.protocols;
  std::optional<Origin> first = origin_of(request.url, protocols);
  if (!first) return Result<HttpGetReply>::error("unsupported URL");

  // Set once for all hops: of 15000 ms, a first hop taking 4000 leaves the next 11000.
  auto deadline = std::chrono::steady_clock::now() + request.timeout;
  std::string url = request.url;
  // Hop 0 is the original request, so up to six requests are sent.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    std::optional<Origin> here = origin_of(url, protocols);
    if (!here) return Result<HttpGetReply>::error("unsupported URL");
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    // Must return here, since libcurl takes a timeout of 0 as no limit.
    if (left.count() <= 0) return Result<HttpGetReply>::error("Timeout was reached");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return Result<HttpGetReply>::error("cannot create a transfer");
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    // Compared with the first origin, not the previous hop's, so a chain that returns there
    // carries the credentials again.
    if (*here == *first) {
      for (const auto& [name, value] : request.credential_headers) {
        list = curl_slist_append(list, (name + ": " + value).c_str());
      }
    }
    // libcurl does not copy the list, so it has to live until the transfer ends.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);

    Transfer transfer;
    transfer.cancel = request.cancel;
    transfer.max_body = request.max_body;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    Millis connect = request.idle_timeout ? std::min(*request.idle_timeout, left) : left;
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    if (request.idle_timeout) {
      // No byte for the idle limit: give up (libcurl counts it in whole seconds).
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
      // 2500 ms becomes 2 s; 400 ms would become 0, which turns the check off, hence the minimum
      // of 1.
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(request.idle_timeout->count() / 1000)));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &check_cancel);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

    CURLcode rc = curl_easy_perform(c);
    // The flag and the size limit come before `rc`, because both also surface there as generic
    // libcurl errors.
    if (request.cancel != nullptr && request.cancel->load()) return Result<HttpGetReply>::error("cancelled");
    if (transfer.too_large) return Result<HttpGetReply>::error("response too large");
    if (rc != CURLE_OK) return Result<HttpGetReply>::error(curl_easy_strerror(rc));

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // libcurl gives an absolute URL here, owned by the handle, so it is copied into `url` before
    // this pass frees the handle.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
    // A redirect status without a target is returned as an ordinary reply.
    if (!redirect || location == nullptr) return HttpGetReply{status, std::move(transfer.body)};
    url = location;
  }
  return Result<HttpGetReply>::error("too many redirects");
}

}  // namespace quorvane
