// The program's one HTTP(S) client, on libcurl. This is the only file that
// sees libcurl.
//
// Every failure is thrown as HttpError, whose what() is a sentence fit for
// the user ("ошибка HTTP 404 Not Found: https://…"). Nothing is retried.
//
// Certificates and host names are always verified: against the system's
// trusted roots, or against `ca_bundle` alone when one is given.
//
// Three timeouts bound every request: `connect_timeout` covers the TCP
// connection and the TLS handshake; `wait_timeout` is the longest time in
// which nothing at all arrives (or leaves) once connected; `total_timeout`
// bounds the whole exchange, so a peer that trickles a byte now and then
// cannot hold a worker for ever.
//
// Sizes are bounded too: a body longer than `max_body_bytes` (announced or
// arriving) and a header block longer than kHttpMaxHeaderBytes end the
// transfer with a TooLarge error that names the limit.
//
// A status outside 200..299 after redirects is a failure, and its body is
// not read (nor written to a file).
//
// Thread-safe: a client holds only settings, each request has its own
// handle, and libcurl's global state is set up once on first use.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::uint64_t MiB = 1024 * 1024;
// The default body limit: every JSON answer the program reads is far smaller.
inline constexpr std::uint64_t kHttpDefaultMaxBodyBytes = 4 * MiB;
// libcurl refuses 300 KiB of headers with its own words; real answers carry a
// few kilobytes.
inline constexpr std::uint64_t kHttpMaxHeaderBytes = 256 * 1024;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  HttpHeaders headers;  // sent as given; nothing is added but libcurl's Host/Accept
  std::string body;     // sent with POST (and other methods), never with GET
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds wait_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds total_timeout{std::chrono::minutes(2)};
  std::uint64_t max_body_bytes = kHttpDefaultMaxBodyBytes;
  bool follow_redirects = true;
  // Refuse a redirect to anything but https (the first URL may be http).
  bool https_only_redirects = false;
  // Follow a redirect only within the first URL's scheme, host and port, so
  // the request's headers (an API key) never reach another server; one to
  // elsewhere is refused with its address.
  bool same_origin_redirects = false;
  long max_redirects = 30;
};

struct HttpResponse {
  long status = 0;
  std::string reason;     // the final status line's phrase (a standard one for HTTP/2)
  std::string final_url;  // after redirects
  HttpHeaders headers;    // of the final response
  std::string body;       // empty for streamed and head-only requests
  std::uint64_t body_bytes = 0;
  // From the start of the request until the final response's status line
  // and headers had arrived, in milliseconds.
  double headers_ms = 0;

  // The first header of that name (any letter case), or "".
  std::string header(std::string_view name) const;
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    Network,   // name resolution, refused or reset connection, protocol errors
    Timeout,   // connect timeout, nothing received for wait_timeout, or total_timeout
    TooLarge,  // body or headers beyond their limit
    Tls,       // handshake failed, certificate or host name not trusted
    Status,    // final status outside 200..299
    Redirect,  // redirect refused (not https, too many)
    Url,       // malformed or unsupported URL
    Local,     // the file to stream into could not be written
  };
  HttpError(Kind kind, const std::string& what, long status = 0)
      : std::runtime_error(what), kind_(kind), status_(status) {}
  Kind kind() const { return kind_; }
  long status() const { return status_; }  // Status failures only

 private:
  Kind kind_;
  long status_;
};

class HttpsClient {
 public:
  // `ca_bundle`: a PEM file of trusted roots used instead of the system's;
  // empty for the system's roots.
  explicit HttpsClient(std::string ca_bundle = {});

  // The whole body in memory.
  HttpResponse fetch(const HttpRequest& req) const;

  // The body handed to `sink` piece by piece as it arrives, only once the
  // final status is known to be a success. `sink` may throw to abort.
  HttpResponse fetch_stream(const HttpRequest& req,
                            const std::function<void(std::string_view)>& sink) const;

  // The body written to `dest` in chunks of `chunk_bytes`. The file is
  // created (or truncated) only once the server has answered with success;
  // a failed transfer may leave a partial file behind.
  HttpResponse fetch_to_file(const HttpRequest& req, const std::filesystem::path& dest,
                             size_t chunk_bytes = 65536) const;

  // Status line and headers only: the transfer stops once the final
  // answer's headers are in, without waiting for a byte of its body.
  // `headers_ms` is the latency of the answer.
  HttpResponse fetch_head(const HttpRequest& req) const;

  const std::string& ca_bundle() const { return ca_bundle_; }

 private:
  std::string ca_bundle_;
};

// The standard reason phrase of a status code ("" when unknown).
std::string http_reason_phrase(long status);

}  // namespace tavrix
