// What the user reads when a connection fails: each failure produced for
// real against the stand-ins (a closed port, a silent listener, a wrong
// password, certificates the client must refuse, a connection reset, a name
// the resolver refuses, an address with no route) gives its Russian sentence,
// with the library's own words kept in parentheses.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <functional>
#include <thread>

#include "https_standin.h"
#include "platform/https_client.h"
#include "platform/library_errors.h"
#include "platform/ssh_client.h"
#include "ssh_standin.h"

using namespace tavrix;
using namespace std::chrono_literals;
using namespace tavrix::test;

namespace {

// Accepts every connection and resets it at once (SO_LINGER 0, then close).
class ResettingListener {
 public:
  ResettingListener() {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
#else
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const socket_t c = accept(fd_, nullptr, nullptr);
        if (c == no_socket) return;
        // Wait for the client's first bytes, so the reset meets a read.
        char buf[256];
#ifdef _WIN32
        u_long nonblocking = 1;
        ioctlsocket(c, FIONBIO, &nonblocking);
        (void)recv(c, buf, sizeof buf, 0);
#else
        (void)recv(c, buf, sizeof buf, MSG_DONTWAIT);
#endif
        std::this_thread::sleep_for(50ms);
        linger l{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        close_socket(c);
      }
    });
  }
  ~ResettingListener() {
#ifdef _WIN32
    shutdown(fd_, SD_BOTH);
#else
    shutdown(fd_, SHUT_RDWR);
#endif
    close_socket(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
#ifdef _WIN32
  using socket_t = SOCKET;
  static constexpr socket_t no_socket = INVALID_SOCKET;
  static void close_socket(socket_t s) { closesocket(s); }
#else
  using socket_t = int;
  static constexpr socket_t no_socket = -1;
  static void close_socket(socket_t s) { close(s); }
#endif
  socket_t fd_ = no_socket;
  int port_ = 0;
  std::thread thread_;
};

// "x..y" has an empty label: the C library refuses it before any query
// leaves the machine, exactly as it reports a name that does not exist.
constexpr const char* kBadName = "x..y";
// The limited broadcast address: TCP to it fails at the route look-up with
// "Network is unreachable", and no packet is sent.
constexpr const char* kNoRoute = "255.255.255.255";

std::string ssh_failure(const std::string& host, int port, const std::string& password = "p",
                        int timeout_s = 5, const std::string& user = "u") {
  try {
    SshConnection::connect(host, port, user, password, timeout_s, {});
  } catch (const SshError& e) {
    return e.what();
  }
  return "(connected)";
}

std::string https_failure(const HttpsClient& client, const std::string& url,
                          std::chrono::milliseconds connect = 5s, std::chrono::milliseconds wait = 5s) {
  HttpRequest r;
  r.url = url;
  r.connect_timeout = connect;
  r.wait_timeout = wait;
  try {
    client.fetch(r);
  } catch (const HttpError& e) {
    return e.what();
  }
  return "(answered)";
}

// The sentence first, then the library's words in parentheses.
void expect_sentence(const std::string& what, const std::string& sentence, const std::string& label) {
  EXPECT_EQ(what.rfind(sentence + " (", 0), 0u) << label << ": " << what;
  EXPECT_EQ(what.back(), ')') << label << ": " << what;
  EXPECT_GT(what.size(), sentence.size() + 3) << label << ": the library's text is kept";
}

}  // namespace

TEST(LibraryErrors, SshFailuresReadAsRussianSentences) {
  const int closed = unused_loopback_port();
  SilentSshListener silent;
  ResettingListener resetting;
  struct Case {
    const char* label;
    std::function<std::string()> fail;
    std::string sentence;
  } cases[] = {
      {"refused port", [&] { return ssh_failure("127.0.0.1", closed); },
       "Сервер отказал в подключении: порт закрыт"},
      {"silent listener", [&] { return ssh_failure("127.0.0.1", silent.port(), "p", 1); },
       "Сервер не ответил за 1 с"},
      {"reset", [&] { return ssh_failure("127.0.0.1", resetting.port()); }, "Сервер разорвал соединение"},
      {"name refused by the resolver", [&] { return ssh_failure(kBadName, 22); },
       "Сервер с таким именем не найден"},
      {"no route", [&] { return ssh_failure(kNoRoute, 22); }, "Сеть недоступна: нет маршрута до сервера"},
  };
  for (const Case& c : cases) expect_sentence(c.fail(), c.sentence, c.label);

  if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
  SshStandin server;
  const std::string wrong = ssh_failure(server.host(), server.port(), "wrong", 10, server.user());
  expect_sentence(wrong, "Сервер отклонил логин или пароль", "wrong password");
  EXPECT_NE(wrong.find("Access denied"), std::string::npos) << wrong;
}

TEST(LibraryErrors, HttpsFailuresReadAsRussianSentences) {
  const int closed = [] {
    HttpsStandin gone;
    return gone.port();
  }();
  SilentHttpsListener silent;
  ResettingListener resetting;
  HttpsStandin foreign(HttpsStandin::Tls::On, TestPki::foreign());
  HttpsStandin expired(HttpsStandin::Tls::On, TestPki::expired());
  HttpsStandin other_name(HttpsStandin::Tls::On, TestPki::other_name());
  HttpsStandin site;
  for (HttpsStandin* s : {&foreign, &expired, &other_name, &site}) s->serve("/", "page");
  site.stall_before_headers("/stall", 60s);
  const HttpsClient ours(site.ca_bundle());
  const std::string port_of_reset = std::to_string(resetting.port());
  struct Case {
    const char* label;
    const HttpsClient client;
    std::string url;
    std::string sentence;
  } cases[] = {
      {"refused port", ours, "https://127.0.0.1:" + std::to_string(closed) + "/",
       "Сервер отказал в подключении: порт закрыт"},
      {"silent listener", ours, silent.url("/"), "Сервер не ответил за 1 с"},
      {"reset", ours, "https://127.0.0.1:" + port_of_reset + "/", "Сервер разорвал соединение"},
      {"unknown authority", ours, foreign.url("/"), "Сертификат сервера не признан доверенным"},
      {"expired certificate", HttpsClient(TestPki::expired().ca_cert.string()), expired.url("/"),
       "Срок действия сертификата сервера истёк"},
      {"certificate for another name", HttpsClient(TestPki::other_name().ca_cert.string()),
       other_name.url("/"), "Сертификат сервера выдан на другое имя"},
      {"name refused by the resolver", ours, std::string("https://") + kBadName + "/",
       "Сервер с таким именем не найден"},
      {"no route", ours, std::string("https://") + kNoRoute + "/", "Сеть недоступна: нет маршрута до сервера"},
  };
  for (const Case& c : cases) expect_sentence(https_failure(c.client, c.url, 1s), c.sentence, c.label);

  // A stall once connected is this client's own verdict: no library words.
  EXPECT_EQ(https_failure(ours, site.url("/stall"), 5s, 1500ms), "Сервер не ответил за 1,5 с");
  EXPECT_EQ(foreign.hits("/") + expired.hits("/") + other_name.hits("/"), 0u);
}

TEST(LibraryErrors, UnknownFailuresKeepTheCallersSentenceAndTheLibrarysWords) {
  EXPECT_EQ(library_error_text(NetFailure::Other, "kex error", "Не удалось подключиться к серверу"),
            "Не удалось подключиться к серверу (kex error)");
  EXPECT_EQ(library_error_text(NetFailure::Other, "", "Ошибка записи в канал SSH"), "Ошибка записи в канал SSH");
  EXPECT_EQ(classify_ssh_error("Socket error: disconnected"), NetFailure::ConnectionReset);
}
