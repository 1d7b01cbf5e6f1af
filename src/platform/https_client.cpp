// Longer than most on purpose: libcurl's adapter whole. The transfer's
// callbacks, the redirect walk with its checks on every hop and the chunked
// download share one transfer state and its bounds.
#include "platform/https_client.h"

#include "platform/files.h"
#include "platform/library_errors.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/text.h"

namespace tavrix {

namespace {

using Clock = std::chrono::steady_clock;

// Both the constructor and perform call this; the once_flag makes concurrent first calls wait
// until the one initialisation is done.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Whole gathers the body in resp.body, Stream passes each piece to the sink, and Head aborts the
// transfer when the final header block ends.
enum class Mode { Whole, Stream, Head };

// Changes only A to Z, so the result does not depend on the locale and bytes of multi-byte
// characters stay as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result is a view into the caller's buffer, so it must be copied before that buffer goes
// away. " text/html\r\n" becomes "text/html".
std::string_view strip_crlf_and_blanks(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// What one transfer's callbacks share.
struct Transfer {
  // Borrowed from the caller, who blocks in perform until the transfer is over.
  const HttpRequest* req = nullptr;
  Mode mode = Mode::Whole;
  // Null except in Stream mode; on_body dereferences it only there.
  const std::function<void(std::string_view)>* sink = nullptr;
  HttpResponse resp;
  Clock::time_point start;
  Clock::time_point last_activity;
  // The byte counters at the last progress call; on_progress counts only a change in them as
  // activity.
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
  bool connected = false;
  bool stalled = false;
  bool refused_status = false;  // body of a failed status: not read
  bool head_complete = false;   // Head mode stopped at the first body byte
  bool body_too_large = false;
  bool headers_too_large = false;
  bool overdue = false;         // total_timeout passed
  // Not reset when a new status line arrives, so the headers of all responses in one transfer,
  // followed redirects included, add up against the limit.
  std::uint64_t header_bytes = 0;
  // An exception must not unwind through libcurl's C frames, so on_body parks it here and perform
  // rethrows it.
  std::exception_ptr sink_error;

  void touch() { last_activity = Clock::now(); }
  bool status_ok() const { return resp.status >= 200 && resp.status <= 299; }
};

// Whether the header block just read is the last one of the exchange: not
// an interim 1xx answer, and not a redirect that libcurl goes on to follow.
bool is_final_answer(const Transfer& t) {
  // A 302 with a Location is not final when libcurl follows it. Under same-origin redirects
  // libcurl follows none, so the same 302 is final here and perform turns it into a RedirectHop.
  const long s = t.resp.status;
  if (s < 200) return false;
  const bool followed = t.req->follow_redirects && !t.req->same_origin_redirects && s >= 300 && s <= 399 && !t.resp.header("Location").empty();
  return !followed;
}

// libcurl calls this for each header line, including the status line and the closing blank line.
// Returning anything but the line's length aborts the transfer with CURLE_WRITE_ERROR.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->touch();
  t->header_bytes += len;
  if (t->header_bytes > kHttpMaxHeaderBytes) {
    t->headers_too_large = true;
    return 0;
  }
  std::string_view line(data, len);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response (a redirect's target, or the answer after 100 Continue):
    // only the last one's status and headers are kept.
    t->resp.headers.clear();
    t->resp.reason.clear();
    t->resp.status = 0;
    const size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      size_t i = 0;
      // Reads at most three digits: "HTTP/1.1 404 Not Found" gives 404 and "Not Found". A line
      // without a phrase leaves the reason empty, and perform fills it in later.
      long code = 0;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 3) code = code * 10 + (rest[i++] - '0');
      t->resp.status = code;
      t->resp.reason = std::string(strip_crlf_and_blanks(rest.substr(i)));
    }
    return len;
  }
  std::string_view body = strip_crlf_and_blanks(line);
  if (body.empty()) {  // the blank line that ends a header block
    // Overwritten at the end of each block, so after redirects or an interim answer the value left
    // is that of the last one.
    t->resp.headers_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - t->start).count();
    // A head-only request ends with the final answer's headers; a body that
    // is slow to come (or never comes) is no part of it.
    if (t->mode == Mode::Head && is_final_answer(*t)) {
      // Marks the abort as wanted; without the flag perform would take the resulting write error
      // for a failure.
      t->head_complete = true;
      return 0;
    }
    return len;
  }
  // Splitting at the first colon keeps values that contain colons whole, such as a URL with a
  // port. A line without a colon is passed over.
  const size_t colon = body.find(':');
  if (colon != std::string_view::npos)
    t->resp.headers.emplace_back(std::string(strip_crlf_and_blanks(body.substr(0, colon))),
                                 std::string(strip_crlf_and_blanks(body.substr(colon + 1))));
  return len;
}

// Receives the body in pieces of any size. As in on_header, a return of 0 aborts the transfer, and
// the flag set just before tells perform why.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->touch();
  if (t->mode == Mode::Head) {
    t->head_complete = true;
    return 0;  // stop here: the body is not wanted
  }
  // Tested before anything is counted or passed on, so the sink and resp.body never see bytes of
  // an error page.
  if (!t->status_ok()) {
    t->refused_status = true;
    return 0;
  }
  // Covers bodies whose length was not announced. The test comes before the piece is stored: with
  // a limit of 100 and 90 bytes read, a piece of 10 passes and one of 11 ends the transfer.
  if (t->resp.body_bytes + len > t->req->max_body_bytes) {
    t->body_too_large = true;
    return 0;
  }
  t->resp.body_bytes += len;
  if (t->mode == Mode::Whole) {
    t->resp.body.append(data, len);
    return len;
  }
  try {
    (*t->sink)(std::string_view(data, len));
  } catch (...) {
    t->sink_error = std::current_exception();
    return 0;
  }
  return len;
}

// libcurl calls this repeatedly, also while nothing moves, which is what lets it notice silence. A
// non-zero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  // Received data already touches the clock in the other callbacks; the counters also catch an
  // upload, during which neither of them may run.
  if (dlnow != t->seen_down || ulnow != t->seen_up) {
    t->seen_down = dlnow;
    t->seen_up = ulnow;
    t->touch();
  }
  if (Clock::now() - t->start > t->req->total_timeout) {
    t->overdue = true;
    return 1;
  }
  // The connect phase has its own timeout; the wait clock runs once a
  // connection is up.
  if (t->connected && Clock::now() - t->last_activity > t->req->wait_timeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// libcurl calls this once the connection, TLS included, is ready and before the request is sent.
// Touching the clock here keeps the time spent connecting out of wait_timeout.
int on_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->touch();
  return CURL_PREREQFUNC_OK;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// "120 с", "1,5 с".
std::string seconds_text(std::chrono::milliseconds ms) {
  // Rounds to the nearest tenth of a second: 1549 ms gives 15 tenths and so "1,5", while 120000 ms
  // gives 1200 and so "120" with no decimal.
  const long long tenths = (ms.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "," + std::to_string(tenths % 10);
  return text + " с";
}

// CURLE_TOO_LARGE of libcurl 8.6 and later (a header line beyond its limit;
// earlier releases say CURLE_OUT_OF_MEMORY).
constexpr int kCurleTooLarge = 100;

std::string too_many_redirects(const HttpRequest& req, const std::string& url) {
  return "слишком много перенаправлений (больше " + std::to_string(req.max_redirects) +
         "; вероятно, сервер перенаправляет по кругу): " + url;
}

// Names the codes that perform reports as Kind::Tls, unless the failure is classified as a
// connection reset.
bool is_tls_error(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// `ref` read against `base`, as a browser resolves a Location header.
std::optional<std::string> resolve_url(const std::string& base, const std::string& ref) {
  // Setting a URL on a handle that already holds one makes libcurl resolve the second against the
  // first: base path /x/y with "../z" gives /z. An absolute ref replaces the base.
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  char* full = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, ref.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
    out = full;
  // Stays null when a step failed, which curl_free accepts.
  curl_free(full);
  curl_url_cleanup(u);
  return out;
}

// The string from libcurl belongs to the handle, so it is returned as a copy; the request's own
// URL stands in when there is none.
std::string url_of_hop(CURL* c, const HttpRequest& req) {
  char* eff = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff && *eff) return eff;
  return req.url;
}

// A redirect met by a request that follows them only within its origin.
struct RedirectHop {
  // An absolute URL, held as a copy because libcurl's string dies with the handle when perform
  // unwinds.
  std::string url;
  // Decides in perform_following whether a POST goes on as a GET.
  long status;
};

HttpResponse perform(const std::string& ca_bundle, const HttpRequest& req, Mode mode,
                     const std::function<void(std::string_view)>* sink) {
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw HttpError(HttpError::Kind::Local, "не удалось создать HTTP-запрос");
  CURL* c = handle.get();

  Transfer t;
  t.req = &req;
  t.mode = mode;
  t.sink = sink;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Workers run many requests at once: no signals, and no process-wide
  // state but the one-time global init.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500  // 7.85: the bit masks are deprecated
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, req.https_only_redirects ? "https" : "http,https");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS,
                   static_cast<long>(req.https_only_redirects ? CURLPROTO_HTTPS : (CURLPROTO_HTTP | CURLPROTO_HTTPS)));
#endif
  // Same-origin redirects are followed one by one by perform_following.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects && !req.same_origin_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, req.max_redirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_bundle.empty()) {
    // The bundle replaces the system roots entirely (no CA directory either).
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_bundle.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  // The progress callback ends an overdue exchange with its own text; this
  // is the backstop for phases in which it is not called.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count() + 1000));
  // A body announced longer than the limit is refused before it is read.
  if (mode != Mode::Head)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body_bytes));
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl_slist* list = nullptr;
  bool has_content_type = false;
  for (const auto& [name, value] : req.headers) {
    if (lower_ascii(name) == "content-type") has_content_type = true;
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  // A GET never carries a body (libcurl would turn it into a POST).
  const bool has_body = req.method == "POST" || (req.method != "GET" && !req.body.empty());
  if (has_body) {
    // libcurl would otherwise add a form content type and, for large
    // bodies, a one-second Expect: 100-continue wait.
    if (!has_content_type) list = curl_slist_append(list, "Content-Type:");
    list = curl_slist_append(list, "Expect:");
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else if (req.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (has_body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);

  t.start = Clock::now();
  t.touch();
  const CURLcode rc = curl_easy_perform(c);

  char* eff = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) t.resp.final_url = eff;
  if (t.resp.reason.empty()) t.resp.reason = http_reason_phrase(t.resp.status);

  if (req.same_origin_redirects && req.follow_redirects && t.resp.status >= 300 && t.resp.status <= 399) {
    // libcurl works the target out only for a transfer it ended itself; one
    // stopped at the headers (Head mode) resolves the Location here.
    char* target = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target && *target)
      throw RedirectHop{target, t.resp.status};
    const std::string location = t.resp.header("Location");
    if (!location.empty()) {
      if (auto resolved = resolve_url(url_of_hop(c, req), location)) throw RedirectHop{*resolved, t.resp.status};
    }
  }
  if (t.sink_error) std::rethrow_exception(t.sink_error);

  const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  const std::string& url = t.resp.final_url.empty() ? req.url : t.resp.final_url;

  if (t.refused_status || (rc == CURLE_OK && !t.status_ok()) ||
      (rc == CURLE_FILESIZE_EXCEEDED && t.resp.status >= 400) ||
      (mode == Mode::Head && t.head_complete && !t.status_ok())) {
    std::string text = "ошибка HTTP " + std::to_string(t.resp.status);
    if (!t.resp.reason.empty()) text += " " + t.resp.reason;
    throw HttpError(HttpError::Kind::Status, text + ": " + url, t.resp.status);
  }
  if (rc == CURLE_OK || (mode == Mode::Head && t.head_complete && rc == CURLE_WRITE_ERROR))
    return std::move(t.resp);

  if (t.body_too_large || rc == CURLE_FILESIZE_EXCEEDED)
    throw HttpError(HttpError::Kind::TooLarge, "ответ сервера больше допустимых " +
                                                   byte_size_text(req.max_body_bytes) + ": " + url);
  if (t.headers_too_large)
    throw HttpError(HttpError::Kind::TooLarge, "заголовки ответа больше допустимых " +
                                                   byte_size_text(kHttpMaxHeaderBytes) + ": " + url);
  if (t.overdue || (rc == CURLE_OPERATION_TIMEDOUT && t.connected &&
                    Clock::now() - t.start >= req.total_timeout))
    throw HttpError(HttpError::Kind::Timeout, "обмен с сервером не завершился за " +
                                                  seconds_text(req.total_timeout) + ": " + url);

  long os_errno = 0;
  long verify_result = 0;
  curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
  curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verify_result);
  const NetFailure failure = classify_curl_error(rc, os_errno, verify_result, detail);

  if (t.stalled)
    throw HttpError(HttpError::Kind::Timeout,
                    library_error_text(NetFailure::Timeout, {}, {}, req.wait_timeout));
  if (rc == CURLE_OPERATION_TIMEDOUT)
    throw HttpError(HttpError::Kind::Timeout,
                    library_error_text(NetFailure::Timeout, detail, {}, req.connect_timeout));
  if (is_tls_error(rc))
    throw HttpError(failure == NetFailure::ConnectionReset ? HttpError::Kind::Network
                                                           : HttpError::Kind::Tls,
                    library_error_text(failure, detail, "Не удалось установить защищённое соединение"));
  if (rc == CURLE_TOO_MANY_REDIRECTS) throw HttpError(HttpError::Kind::Redirect, too_many_redirects(req, url));
  // libcurl's own failures that are no broken connection, each in words of
  // its own (libcurl's, "Out of memory" for a header line beyond its limit,
  // would mislead).
  if (rc == CURLE_OUT_OF_MEMORY || static_cast<int>(rc) == kCurleTooLarge)
    throw HttpError(HttpError::Kind::TooLarge,
                    "Сервер прислал слишком длинную строку заголовка ответа (больше " +
                        byte_size_text(CURL_MAX_HTTP_HEADER) + "): " + url);
  if (rc == CURLE_WEIRD_SERVER_REPLY)
    throw HttpError(HttpError::Kind::Network, "Сервер ответил не по протоколу HTTP (" + detail + "): " + url);
  if (rc == CURLE_PARTIAL_FILE)
    throw HttpError(HttpError::Kind::Network, "Сервер оборвал ответ, не передав его целиком (" + detail + "): " + url);
  if (rc == CURLE_BAD_CONTENT_ENCODING)
    throw HttpError(HttpError::Kind::Network, "Сервер прислал ответ, сжатый с ошибкой (" + detail + "): " + url);
  if (rc == CURLE_HTTP2 || rc == CURLE_HTTP2_STREAM || rc == CURLE_HTTP3)
    throw HttpError(HttpError::Kind::Network, "Ошибка протокола HTTP при обмене с сервером (" + detail + "): " + url);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && t.resp.status >= 300 && t.resp.status <= 399) {
    char* target = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
    const std::string where = target ? std::string(target) : t.resp.header("Location");
    throw HttpError(HttpError::Kind::Redirect,
                    "перенаправление отклонено (разрешён только https): " + where);
  }
  if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
    throw HttpError(HttpError::Kind::Url, "неверный адрес: " + req.url + " (" + detail + ")");
  throw HttpError(failure == NetFailure::Timeout ? HttpError::Kind::Timeout : HttpError::Kind::Network,
                  library_error_text(failure, detail, "Ошибка сети", req.connect_timeout));
}

// Scheme, host and port of a URL, as libcurl reads it (empty when it cannot).
std::string origin_of(const std::string& url) {
  // Letter case is levelled and the scheme's default port filled in, so an https URL without a
  // port and one with :443 have the same origin.
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    out = lower_ascii(scheme) + "://" + lower_ascii(host) + ":" + port;
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

// perform, following same-origin redirects itself: each hop within the
// request's overall time and redirect limit; a POST answered by 301, 302 or
// 303 goes on as a GET, as libcurl does.
HttpResponse perform_following(const std::string& ca_bundle, const HttpRequest& req, Mode mode,
                               const std::function<void(std::string_view)>* sink) {
  if (!req.same_origin_redirects || !req.follow_redirects) return perform(ca_bundle, req, mode, sink);
  const std::string origin = origin_of(req.url);
  const auto deadline = Clock::now() + req.total_timeout;
  HttpRequest hop = req;
  for (long hops = 0;; ++hops) {
    try {
      return perform(ca_bundle, hop, mode, sink);
    } catch (const RedirectHop& r) {
      if (origin.empty() || origin_of(r.url) != origin)
        throw HttpError(HttpError::Kind::Redirect, "перенаправление на другой сервер отклонено: " + r.url);
      if (hops + 1 > req.max_redirects) throw HttpError(HttpError::Kind::Redirect, too_many_redirects(req, req.url));
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        throw HttpError(HttpError::Kind::Timeout,
                        "обмен с сервером не завершился за " + seconds_text(req.total_timeout) + ": " + req.url);
      hop.url = r.url;
      hop.total_timeout = left;
      if (hop.method == "POST" && r.status >= 301 && r.status <= 303) {
        hop.method = "GET";
        hop.body.clear();
      }
    }
  }
}

}  // namespace

// Repeated names yield the first value, and a missing header looks the same as an empty one.
std::string HttpResponse::header(std::string_view name) const {
  const std::string want = lower_ascii(name);
  for (const auto& [k, v] : headers)
    if (lower_ascii(k) == want) return v;
  return {};
}

HttpsClient::HttpsClient(std::string ca_bundle) : ca_bundle_(std::move(ca_bundle)) {
  global_init_once();
}

HttpResponse HttpsClient::fetch(const HttpRequest& req) const {
  return perform_following(ca_bundle_, req, Mode::Whole, nullptr);
}

// The sink runs on the calling thread, inside the transfer. It is passed by address and used only
// until this call returns.
HttpResponse HttpsClient::fetch_stream(const HttpRequest& req,
                                       const std::function<void(std::string_view)>& sink) const {
  return perform_following(ca_bundle_, req, Mode::Stream, &sink);
}

HttpResponse HttpsClient::fetch_head(const HttpRequest& req) const {
  return perform_following(ca_bundle_, req, Mode::Head, nullptr);
}

namespace {

// Collects the body into fixed-size chunks and writes each whole; opens the
// file at the first byte (or at the end, for an empty body).
class ChunkedFile {
 public:
  // chunk must not be 0, or add would loop for ever without taking a byte; fetch_to_file puts
  // 65536 in its place.
  ChunkedFile(std::filesystem::path path, size_t chunk) : path_(std::move(path)), chunk_(chunk) {
    buf_.reserve(chunk_);
  }
  // Closes the file only when finish was not reached, as after a failed transfer.
  ~ChunkedFile() {
    if (f_) std::fclose(f_);
  }
  // With a chunk of 65536 and 60000 bytes held, a piece of 16000 gives 5536 to fill and write the
  // chunk, and the other 10464 wait in the buffer.
  void add(std::string_view data) {
    while (!data.empty()) {
      const size_t take = std::min(chunk_ - buf_.size(), data.size());
      buf_.append(data.substr(0, take));
      data.remove_prefix(take);
      if (buf_.size() == chunk_) flush();
    }
  }
  void finish() {
    flush();
    open();
    // The member is cleared first because fclose gives up the stream even when it fails, and the
    // destructor would close it again. Its result counts, since buffered data may meet a full disk
    // only here.
    FILE* f = f_;
    f_ = nullptr;
    if (std::fclose(f) != 0) fail();
  }

 private:
  void open() {
    if (f_) return;
#ifdef _WIN32
    f_ = _wfopen(path_.c_str(), L"wb");
#else
    f_ = std::fopen(path_.c_str(), "wb");
#endif
    if (!f_) fail();
  }
  void flush() {
    open();
    if (buf_.empty()) return;
    if (std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) fail();
    buf_.clear();
  }
  [[noreturn]] void fail() {
    throw HttpError(HttpError::Kind::Local,
                    "не удалось записать файл " + path_to_utf8(path_) + ": " + std::strerror(errno));
  }

  std::filesystem::path path_;
  size_t chunk_;
  std::string buf_;
  FILE* f_ = nullptr;
};

}  // namespace

HttpResponse HttpsClient::fetch_to_file(const HttpRequest& req, const std::filesystem::path& dest,
                                        size_t chunk_bytes) const {
  ChunkedFile file(dest, chunk_bytes == 0 ? 65536 : chunk_bytes);
  const std::function<void(std::string_view)> sink = [&](std::string_view d) { file.add(d); };
  // If this throws, finish is skipped: the bytes still in the buffer are dropped and at most whole
  // chunks are on disk.
  HttpResponse resp = perform_following(ca_bundle_, req, Mode::Stream, &sink);
  file.finish();
  return resp;
}

// Gives perform a phrase when the status line carried none. For an unknown code the result is
// empty, and the error text then shows the number alone.
std::string http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace tavrix
