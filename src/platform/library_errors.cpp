/*
 * Turns libssh and libcurl failures into a NetFailure kind, and a kind into the Russian sentence
 * the user reads. Each classifier tries its most specific evidence first and falls back to
 * system_kind, which searches the library's text for known operating system messages. Those
 * messages sit in a table built once and only read afterwards. library_error_text then joins the
 * kind's sentence, or the caller's own for Other, with the library's words in parentheses.
 */
#include "platform/library_errors.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// The narrow form: the texts are compared with libssh's narrow messages.
#define TAVRIX_GAI_STRERROR gai_strerrorA
#ifndef EHOSTDOWN
// Gives the table and the errno switch below a value for this name where the headers included so
// far define none.
#define EHOSTDOWN WSAEHOSTDOWN
#endif
#else
#include <netdb.h>
#define TAVRIX_GAI_STRERROR gai_strerror
#endif

#include <cerrno>
#include <cstring>
#include <vector>

namespace tavrix {

namespace {

// An empty part counts as not found: find would report it at position 0, so one empty entry in the
// table would match every text. The comparison is case-sensitive.
bool contains(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

// The texts by which an error number shows inside a library's message: the
// C library's English words, and the same words in the process's language
// (libssh passes strerror and gai_strerror through as they are).
struct Words {
  NetFailure kind;
  std::vector<std::string> texts;
};

const std::vector<Words>& system_words() {
  // Filled on the first call, which C++ makes safe between threads. The translated texts are those
  // of the locale in force at that moment; a later change of locale does not reach them.
  static const std::vector<Words> all = [] {
    struct Source {
      NetFailure kind;
      std::vector<int> errnos;
      std::vector<int> gai;
      std::vector<const char*> english;
    };
    // Row order matters, because system_kind returns the first row with a matching text.
    const Source sources[] = {
        {NetFailure::ConnectionRefused, {ECONNREFUSED}, {}, {"Connection refused"}},
        {NetFailure::NetworkUnreachable,
         {ENETUNREACH, EHOSTUNREACH, ENETDOWN, EHOSTDOWN},
         {},
         {"Network is unreachable", "No route to host", "Network is down", "Host is down"}},
        {NetFailure::ConnectionReset,
         {ECONNRESET, EPIPE, ECONNABORTED},
         {},
         {"Connection reset by peer", "Broken pipe", "Software caused connection abort"}},
        {NetFailure::Timeout, {ETIMEDOUT}, {}, {"Connection timed out"}},
        {NetFailure::HostNotFound,
         {},
         {EAI_NONAME, EAI_AGAIN, EAI_FAIL, EAI_NODATA},
         {"Name or service not known", "Temporary failure in name resolution",
          "Non-recoverable failure in name resolution", "No address associated with hostname"}},
    };
    std::vector<Words> out;
    for (const Source& s : sources) {
      Words w{s.kind, {}};
      for (const char* e : s.english) w.texts.emplace_back(e);
      // Copied into a string at once, since a later strerror call may overwrite its buffer.
      for (int e : s.errnos) w.texts.emplace_back(std::strerror(e));
      for (int e : s.gai) w.texts.emplace_back(TAVRIX_GAI_STRERROR(e));
      out.push_back(std::move(w));
    }
    return out;
  }();
  return all;
}

// "10 с", "1,5 с".
std::string seconds_text(std::chrono::milliseconds ms) {
  // Rounds to the nearest tenth of a second: 1450 ms gives 15 tenths and "1,5 с", while 10000 ms
  // gives 100 and "10 с" without a decimal part.
  const long long tenths = (ms.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += ',';
    text += static_cast<char>('0' + (tenths < 0 ? -tenths : tenths) % 10);
  }
  text += " с";
  return text;
}

NetFailure system_kind(std::string_view text) {
  for (const Words& w : system_words())
    for (const std::string& t : w.texts)
      if (contains(text, t)) return w.kind;
  return NetFailure::Other;
}

}  // namespace

std::string net_failure_sentence(NetFailure kind, std::chrono::milliseconds timeout) {
  switch (kind) {
    case NetFailure::AuthRefused:
      return "Сервер отклонил логин или пароль";
    case NetFailure::ConnectionRefused:
      return "Сервер отказал в подключении: порт закрыт";
    case NetFailure::Timeout:
      // A zero timeout means the caller doesn't know the limit, so the sentence names no number.
      return timeout.count() > 0 ? "Сервер не ответил за " + seconds_text(timeout)
                                 : std::string("Сервер не ответил вовремя");
    case NetFailure::HostNotFound:
      return "Сервер с таким именем не найден";
    case NetFailure::CertUntrusted:
      return "Сертификат сервера не признан доверенным";
    case NetFailure::CertExpired:
      return "Срок действия сертификата сервера истёк";
    case NetFailure::HostNameMismatch:
      return "Сертификат сервера выдан на другое имя";
    case NetFailure::NetworkUnreachable:
      return "Сеть недоступна: нет маршрута до сервера";
    case NetFailure::ConnectionReset:
      return "Сервер разорвал соединение";
    case NetFailure::Other:
      // Leaves the switch for the empty text, which tells the caller to supply its own sentence.
      // Without a default label, compilers can warn when a new kind has no case.
      break;
  }
  return {};
}

std::string library_error_text(NetFailure kind, std::string_view library_text,
                               std::string_view other_sentence,
                               std::chrono::milliseconds timeout) {
  std::string text = kind == NetFailure::Other ? std::string(other_sentence)
                                               : net_failure_sentence(kind, timeout);
  if (!library_text.empty()) {
    // Reached for Other with an empty other_sentence: the library's words then stand alone,
    // without parentheses.
    if (text.empty()) return std::string(library_text);
    text += " (";
    text += library_text;
    text += ")";
  }
  return text;
}

NetFailure classify_ssh_error(std::string_view text) {
  // libssh's own words first: they say which step failed.
  if (contains(text, "Access denied")) return NetFailure::AuthRefused;
  if (contains(text, "Failed to resolve hostname")) return NetFailure::HostNotFound;
  if (contains(text, "Timeout connecting to") || contains(text, "Socket exception callback: timeout"))
    return NetFailure::Timeout;
  if (contains(text, "Socket error: disconnected") || contains(text, "Connection closed") ||
      contains(text, "Remote host closed connection"))
    return NetFailure::ConnectionReset;
  // Only texts without any of the phrases above get here, so "Connection refused" is recognised by
  // the system table.
  return system_kind(text);
}

// Evidence is weighed in order: the socket error number, then libcurl's result code, then the
// text. ECONNREFUSED therefore gives ConnectionRefused whatever the result code says.
NetFailure classify_curl_error(int curl_code, long os_errno, long ssl_verify_result,
                               std::string_view text) {
#ifdef _WIN32
  // libcurl reports Winsock's own error numbers on Windows.
  switch (os_errno) {
    case WSAECONNREFUSED:
      return NetFailure::ConnectionRefused;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
      return NetFailure::NetworkUnreachable;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return NetFailure::ConnectionReset;
    default:
      break;
  }
#endif
  // ETIMEDOUT has no case here and falls through to the result code, or to the text if that code
  // decides nothing.
  switch (os_errno) {
    case ECONNREFUSED:
      return NetFailure::ConnectionRefused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return NetFailure::NetworkUnreachable;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
      return NetFailure::ConnectionReset;
    default:
      break;
  }
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NetFailure::HostNotFound;
    case CURLE_OPERATION_TIMEDOUT:
      return NetFailure::Timeout;
    case CURLE_PEER_FAILED_VERIFICATION:
      // Expiry is tested before the host name, and CertUntrusted is what remains once neither is
      // recognised, for example an unknown authority.
      if (ssl_verify_result == X509_V_ERR_CERT_HAS_EXPIRED) return NetFailure::CertExpired;
      // Windows' TLS (Schannel) gives no OpenSSL verdict; libcurl names the
      // chain's trust error or its own host check in its words.
      if (contains(text, "CERT_TRUST_IS_NOT_TIME_VALID")) return NetFailure::CertExpired;
      if (contains(text, "failed to match connection hostname")) return NetFailure::HostNameMismatch;
      // libcurl checks the host name itself once OpenSSL accepted the chain,
      // and then reports its own words ("… target host name …") with an
      // unspecified verdict.
      if (ssl_verify_result == X509_V_ERR_HOSTNAME_MISMATCH ||
          ssl_verify_result == X509_V_ERR_IP_ADDRESS_MISMATCH || contains(text, "target host name"))
        return NetFailure::HostNameMismatch;
      return NetFailure::CertUntrusted;
    // The server closed the connection without sending any reply, which the user sees as a broken
    // connection.
    case CURLE_GOT_NOTHING:
      return NetFailure::ConnectionReset;
    default:
      // Other codes say too little alone. A receive error with os_errno 0 and "Connection reset by
      // peer" in its text still becomes ConnectionReset.
      return system_kind(text);
  }
}

}  // namespace tavrix
