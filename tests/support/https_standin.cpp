#include "https_standin.h"

#ifdef _WIN32
#include <process.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "wine_host.h"
#else
#include <arpa/inet.h>
#include <iconv.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

namespace tavrix::test {

namespace fs = std::filesystem;

namespace {

void run(const std::string& cmd) {
#ifdef _WIN32
  // This machine's openssl, through Wine: the certificates are files all the same.
  if (tavrix::test::host::run(cmd + " >/dev/null 2>&1") != 0)
#else
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
#endif
    throw std::runtime_error("stand-in certificate command failed: " + cmd);
}

std::string shell_path(const std::filesystem::path& p) {
#ifdef _WIN32
  return tavrix::test::host::unix_path(p);
#else
  return p.string();
#endif
}

// Generates a CA and a server certificate in a fresh folder. Elliptic-curve
// keys keep this to a few milliseconds (RSA under Wine, see below).
// `server_days` -1 gives a server certificate that ended a day before it
// began, expired at once.
// Windows' TLS (Schannel, as curl uses it) matches the host only against the
// certificate's DNS names: there the address is named as a DNS name too.
#ifdef _WIN32
constexpr const char* kStandardSan = "IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1";
#else
constexpr const char* kStandardSan = "IP:127.0.0.1,DNS:localhost";
#endif

TestPki make_pki(const std::string& name, const std::string& san = kStandardSan, int server_days = 3) {
  std::random_device rd;
  const fs::path dir = fs::path(TAVRIX_TEST_BINARY_DIR) / "scratch" /
                       ("pki-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(dir);
  TestPki p{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const std::string d = "'" + shell_path(dir) + "'";
#ifdef _WIN32
  // Wine's certificate chain check now and then called a good ECDSA
  // signature invalid ("error mask: 0x00000008") while many test programs
  // started at once; RSA keys are the older, more used path there.
  const std::string ec = " -newkey rsa:2048 -nodes";
#else
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
#endif
  run("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d + "/ca.pem -days 3" +
      " -subj '/CN=Tavrix test CA " + name + "'" +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  run("openssl req" + ec + " -keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=127.0.0.1");
  {
    std::ofstream ext(dir / "ext.cnf");
    ext << "subjectAltName=" << san << "\n"
           "basicConstraints=CA:FALSE\n"
           "keyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=serverAuth\n";
  }
  run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
      "/ca.key -CAcreateserial -days " + std::to_string(server_days) + " -out " + d + "/server.pem -extfile " + d + "/ext.cnf");
  return p;
}

// Removes the generated folders when the test process ends.
struct PkiHolder {
  TestPki pki;
  template <class... A>
  explicit PkiHolder(A&&... a) : pki(make_pki(std::forward<A>(a)...)) {}
  ~PkiHolder() {
    std::error_code ec;
    fs::remove_all(pki.ca_cert.parent_path(), ec);
  }
};

}  // namespace

const TestPki& TestPki::standard() {
  static PkiHolder h("standard");
  return h.pki;
}

const TestPki& TestPki::foreign() {
  static PkiHolder h("foreign");
  return h.pki;
}

const TestPki& TestPki::expired() {
  static PkiHolder h("expired", kStandardSan, -1);
  return h.pki;
}

const TestPki& TestPki::other_name() {
  static PkiHolder h("other-name", "DNS:other.example");
  return h.pki;
}

HttpsStandin::HttpsStandin(Tls tls, const TestPki& pki) : pki_(pki), tls_(tls) {
  // Clients in the tests talk to this loopback server only: a proxy named in
  // the environment must not carry that traffic anywhere.
  static std::once_flag no_proxy;
  std::call_once(no_proxy, [] {
    for (const char* var : {"no_proxy", "NO_PROXY"}) {
      const char* cur = std::getenv(var);
      const std::string value = (cur && *cur ? std::string(cur) + "," : std::string()) + "127.0.0.1,localhost";
#ifdef _WIN32
      _putenv_s(var, value.c_str());
#else
      ::setenv(var, value.c_str(), 1);
#endif
    }
  });
  if (tls == Tls::On) {
    auto s = std::make_unique<httplib::SSLServer>(pki.server_cert.string().c_str(), pki.server_key.string().c_str());
    if (!s->is_valid()) throw std::runtime_error("HTTPS stand-in: certificate not accepted");
    server_ = std::move(s);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Without it every small answer waits ~40 ms for the delayed ACK.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_timeout(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("HTTPS stand-in: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket is bound and listening already; this only waits for the
  // accept loop, so early connections never see a reset.
  for (int i = 0; i < 500 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

HttpsStandin::~HttpsStandin() {
  {
    std::lock_guard lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsStandin::base_url() const {
  return std::string(tls_ == Tls::On ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void HttpsStandin::record(const httplib::Request& req) {
  std::lock_guard lock(rec_mu_);
  recorded_.push_back(RecordedRequest{req.method, req.path, req.headers, req.body});
}

void HttpsStandin::get(const std::string& path, httplib::Server::Handler handler) {
  server_->Get(path, [this, handler](const httplib::Request& req, httplib::Response& res) {
    record(req);
    handler(req, res);
  });
}

void HttpsStandin::post(const std::string& path, httplib::Server::Handler handler) {
  server_->Post(path, [this, handler](const httplib::Request& req, httplib::Response& res) {
    record(req);
    handler(req, res);
  });
}

void HttpsStandin::serve(const std::string& path, std::string body, std::string content_type,
                         int status) {
  get(path, [body, content_type, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, content_type.c_str());
  });
}

void HttpsStandin::redirect(const std::string& from, const std::string& to, int status) {
  get(from, [to, status](const httplib::Request&, httplib::Response& res) { res.set_redirect(to, status); });
}

void HttpsStandin::stall_before_headers(const std::string& path, std::chrono::milliseconds delay,
                                        std::string body) {
  get(path, [this, delay, body](const httplib::Request&, httplib::Response& res) {
    wait_or_stop(delay);
    res.set_content(body, "text/plain");
  });
}

void HttpsStandin::stall_mid_body(const std::string& path, std::string first,
                                  std::chrono::milliseconds delay, std::string rest) {
  get(path, [this, first, delay, rest](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [this, first, delay, rest](size_t, httplib::DataSink& sink) {
      sink.write(first.data(), first.size());
      if (wait_or_stop(delay) && !rest.empty()) sink.write(rest.data(), rest.size());
      sink.done();
      return true;
    });
  });
}

void HttpsStandin::dribble(const std::string& path, int pieces, size_t piece,
                           std::chrono::milliseconds every) {
  get(path, [this, pieces, piece, every](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [this, pieces, piece, every](size_t, httplib::DataSink& sink) {
      const std::string chunk(piece, 'x');
      for (int i = 0; i < pieces; ++i) {
        if (i > 0 && !wait_or_stop(every)) break;
        if (!sink.write(chunk.data(), chunk.size())) return false;
      }
      sink.done();
      return true;
    });
  });
}

bool HttpsStandin::wait_or_stop(std::chrono::milliseconds d) {
  std::unique_lock lock(stop_mu_);
  return !stop_cv_.wait_for(lock, d, [this] { return stopping_.load(); });
}

std::vector<RecordedRequest> HttpsStandin::requests() const {
  std::lock_guard lock(rec_mu_);
  return recorded_;
}

size_t HttpsStandin::hits(const std::string& path) const {
  std::lock_guard lock(rec_mu_);
  size_t n = 0;
  for (const auto& r : recorded_) n += r.path == path;
  return n;
}

#ifdef _WIN32
namespace {
using socket_t = SOCKET;
void close_socket(std::intptr_t fd) { closesocket(static_cast<SOCKET>(fd)); }
}  // namespace

SilentHttpsListener::SilentHttpsListener() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd == INVALID_SOCKET) throw std::runtime_error("silent listener: socket");
  fd_ = static_cast<std::intptr_t>(fd);
  const socket_t sock = fd;
#else
namespace {
using socket_t = int;
void close_socket(std::intptr_t fd) { ::close(static_cast<int>(fd)); }
}  // namespace

SilentHttpsListener::SilentHttpsListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("silent listener: socket");
  const socket_t sock = static_cast<int>(fd_);
#endif
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(sock, 16) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("silent listener: bind/listen");
  port_ = ntohs(a.sin_port);
}

SilentHttpsListener::~SilentHttpsListener() {
  if (fd_ >= 0) close_socket(fd_);
}

std::string SilentHttpsListener::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

namespace operator_page {

std::string utf8(const std::vector<std::string>& links, const std::string& extra) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
      "<title>Локальный модуль Честного знака</title></head>\n<body>\n"
      "<h1>Локальный модуль</h1>\n<p>Дистрибутивы для установки:</p>\n<ul>\n";
  for (const auto& l : links) page += "<li><a href=\"" + l + "\">Скачать</a></li>\n";
  page += "</ul>\n" + extra + "\n</body></html>\n";
  return page;
}

std::string windows1251(const std::vector<std::string>& links) {
  const std::string in = utf8(links);
#ifdef _WIN32
  const int wn = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(wn), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), w.data(), wn);
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(1251, WC_NO_BEST_FIT_CHARS, w.data(), wn, nullptr, 0, nullptr, &lossy);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(1251, WC_NO_BEST_FIT_CHARS, w.data(), wn, out.data(), n, nullptr, &lossy);
  if (wn <= 0 || lossy) throw std::runtime_error("CP1251: text not representable");
  return out;
#else
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv CP1251");
  std::string out(in.size() * 2, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  const size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error("iconv CP1251: text not representable");
  out.resize(out.size() - ol);
  return out;
#endif
}

}  // namespace operator_page

OperatorPages::OperatorPages(HttpsStandin& site) {
  site.get("/local-module/", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    if (pages_.empty()) {
      res.status = 500;
      return;
    }
    const size_t i = std::min(reads_++, pages_.size() - 1);
    res.set_content(operator_page::utf8(pages_[i]), "text/html; charset=utf-8");
  });
}

void OperatorPages::set(std::vector<std::vector<std::string>> pages) {
  std::lock_guard lock(mu_);
  pages_ = std::move(pages);
  reads_ = 0;
}

}  // namespace tavrix::test
