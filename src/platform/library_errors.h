// The one place where the SSH and HTTPS libraries' failures become what the
// user reads: a short Russian sentence that says what went wrong, followed by
// the library's own words in parentheses for whoever has to dig further.
//
//   "Сервер отказал в подключении (Connection refused)"
//   "Сервер не ответил за 10 с (Timeout connecting to 192.0.2.7)"
//
// The adapters (ssh_client, https_client) build every error text through
// here; the rooms above only put those texts into their own messages.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tavrix {

// What went wrong, as far as the user can act on it.
enum class NetFailure {
  Other,               // none of the below: the caller's own sentence
  AuthRefused,         // login or password not accepted
  ConnectionRefused,   // nothing accepts connections on that port
  Timeout,             // no answer within the time allowed
  HostNotFound,        // the name does not resolve
  CertUntrusted,       // certificate chain not accepted (unknown authority, ...)
  CertExpired,         // certificate past its end date
  HostNameMismatch,    // certificate made out for another name
  NetworkUnreachable,  // no route to the address
  ConnectionReset,     // the peer broke the connection off
};

// The sentence for a kind; `timeout` (when above 0) is the time a Timeout
// waited. "" for Other.
std::string net_failure_sentence(NetFailure kind, std::chrono::milliseconds timeout = {});

// The user's text: the kind's sentence (or `other_sentence` for Other), then
// the library's text in parentheses when there is one.
std::string library_error_text(NetFailure kind, std::string_view library_text,
                               std::string_view other_sentence,
                               std::chrono::milliseconds timeout = {});

// libssh tells a failure only by its error text (ssh_get_error): the kind
// from that text. Error numbers libssh passes through strerror are matched
// in English and in the process's own language.
NetFailure classify_ssh_error(std::string_view text);

// libcurl: the kind from the result code, the OS error number of the last
// failed socket call (CURLINFO_OS_ERRNO), the certificate check's verdict
// (CURLINFO_SSL_VERIFYRESULT, an OpenSSL X509_V_* value) and, where those
// say nothing (a reset inside the TLS layer), the error text.
NetFailure classify_curl_error(int curl_code, long os_errno, long ssl_verify_result,
                               std::string_view text);

}  // namespace tavrix
