// A throwaway HTTPS server for tests: cpp-httplib on 127.0.0.1 (port 0, so
// parallel tests never collide), with a certificate authority and a server
// certificate (SAN IP:127.0.0.1, DNS:localhost) generated once per test
// process by the openssl command line. Clients trust it through ca_bundle()
// (Config::ca_bundle), never through the system's roots.
//
// Typical use:
//   HttpsStandin site;
//   site.serve("/local-module/", page_bytes);
//   Config config;  config.lm_site = site.base_url();  config.ca_bundle = site.ca_bundle();
//
// Handlers run on the server's threads. Handlers that wait (stalled answers)
// go through wait_or_stop(), so that the destructor never hangs on them.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrix::test {

// A CA and a server certificate signed by it, in PEM files.
struct TestPki {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;

  // The stand-ins' usual identity (generated on first use).
  static const TestPki& standard();
  // Another CA with its own server certificate: a server with this identity
  // is refused by a client that trusts only standard().ca_cert.
  static const TestPki& foreign();
  // Each with its own CA, which a client trusts through ca_cert: a server
  // certificate past its end date, and one made out for "other.example" only.
  static const TestPki& expired();
  static const TestPki& other_name();
};

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
};

class HttpsStandin {
 public:
  enum class Tls { On, Off };

  explicit HttpsStandin(Tls tls = Tls::On, const TestPki& pki = TestPki::standard());
  ~HttpsStandin();
  HttpsStandin(const HttpsStandin&) = delete;
  HttpsStandin& operator=(const HttpsStandin&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" (or http:// for Tls::Off).
  std::string base_url() const;
  std::string url(const std::string& path) const { return base_url() + path; }
  // The CA file that a client must trust to talk to this server.
  std::string ca_bundle() const { return pki_.ca_cert.string(); }

  // Routes. Every request that reaches a route is recorded.
  void get(const std::string& path, httplib::Server::Handler handler);
  void post(const std::string& path, httplib::Server::Handler handler);
  // GET `path` answers `status` with these bytes.
  void serve(const std::string& path, std::string body,
             std::string content_type = "text/html; charset=utf-8", int status = 200);
  // GET `from` answers a redirect to `to` (a path or an absolute URL).
  void redirect(const std::string& from, const std::string& to, int status = 302);
  // GET `path` sends nothing at all for `delay`, then answers `body`.
  void stall_before_headers(const std::string& path, std::chrono::milliseconds delay,
                            std::string body = "late");
  // GET `path` sends headers and `first` at once, then nothing for `delay`,
  // then `rest`.
  void stall_mid_body(const std::string& path, std::string first, std::chrono::milliseconds delay,
                      std::string rest = "");
  // GET `path` sends `pieces` pieces of `piece` bytes, one every `every`.
  void dribble(const std::string& path, int pieces, size_t piece, std::chrono::milliseconds every);

  // Sleeps up to `d`; returns false early when the stand-in is stopping.
  bool wait_or_stop(std::chrono::milliseconds d);

  std::vector<RecordedRequest> requests() const;
  size_t hits(const std::string& path) const;

  httplib::Server& server() { return *server_; }

 private:
  void record(const httplib::Request& req);

  const TestPki& pki_;
  Tls tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  mutable std::mutex rec_mu_;
  std::vector<RecordedRequest> recorded_;
};

// A TCP port on 127.0.0.1 that accepts connections into its backlog but
// never answers: a TLS handshake with it never completes.
class SilentHttpsListener {
 public:
  SilentHttpsListener();
  ~SilentHttpsListener();
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;

 private:
  std::intptr_t fd_ = -1;  // a socket: an int here, a SOCKET on Windows
  int port_ = 0;
};

// The operator's download page in the shapes the real site has had, as
// bytes. `links` are written as <a href="…"> anchors.
namespace operator_page {
std::string utf8(const std::vector<std::string>& links, const std::string& extra = {});
// The same page in Windows-1251 (Cyrillic text, not valid UTF-8).
std::string windows1251(const std::vector<std::string>& links);
}  // namespace operator_page

// The operator's page at "/local-module/" of `site`, changing as a test
// says: the i-th read shows the i-th list of links (site paths), the last
// list from then on; with no list at all the page fails (status 500).
// Declared after the site it serves on, so it outlives the requests.
class OperatorPages {
 public:
  explicit OperatorPages(HttpsStandin& site);
  OperatorPages(const OperatorPages&) = delete;
  OperatorPages& operator=(const OperatorPages&) = delete;
  // The lists from now on; reads count again from the first.
  void set(std::vector<std::vector<std::string>> pages);

 private:
  std::mutex mu_;
  std::vector<std::vector<std::string>> pages_;
  size_t reads_ = 0;
};

}  // namespace tavrix::test
