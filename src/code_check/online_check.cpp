/*
 * Checks a code over HTTP and turns the answer into text. OnlineCheck::run drives the sequence:
 * fetch the host directory, time each usable host, post the code to the quickest one and hand the
 * parsed answer to the caller. Lookup and timing failures become empty optionals, while failures
 * of the check itself travel as exceptions up to run. online_result_text is separate and formats
 * an answer of any shape, keeping what it could print before an unexpected part.
 */
#include "code_check/online_check.h"

#include <limits>
#include <stdexcept>

#include "code_check/printed_form.h"
#include "platform/text.h"

namespace tavrix {

namespace {

constexpr const char* kHeader = "=== Результат онлайн-проверки ===";
constexpr const char* kNoHosts = "Ошибка: не удалось получить список CDN-площадок";
constexpr const char* kNoHostUp = "Ошибка: ни одна площадка не доступна";
constexpr const char* kChosen = "Выбрана площадка: ";
constexpr const char* kNoCodes = "Нет данных о кодах";
constexpr const char* kClosing = "----------------------------------------";  // 40

std::chrono::milliseconds ms(int v) { return std::chrono::milliseconds(v); }

// Integer 0 and 0.0 both pass; the string "0", null and false do not.
bool is_zero(const Json& v) { return v.is_number() && v.get<double>() == 0.0; }

// A member in printed form, or `absent` when the object has none.
std::string member(const Json& obj, const char* key, const char* absent) {
  auto it = obj.find(key);
  return it == obj.end() ? std::string(absent) : printed_form(*it);
}

// A missing list gives empty text, while a list of the wrong kind throws, which ends the element's
// block in code_lines.
std::string ogvs_text(const Json& elem) {
  auto it = elem.find("ogvs");
  if (it == elem.end()) return {};
  if (!it->is_array()) throw std::runtime_error("ogvs");
  std::string out;
  for (const Json& o : *it) {
    if (!o.is_string()) throw std::runtime_error("ogvs");
    if (!out.empty()) out += ", ";
    out += o.get<std::string>();
  }
  return out;
}

// Writes into the caller's string instead of returning one, so the lines already added survive a
// throw.
void code_lines(std::string& out, const Json& e) {
  if (!e.is_object()) throw std::runtime_error("element");
  auto line = [&](const std::string& s) { out += s + "\n"; };
  line("КИ: " + member(e, "cis", ""));
  line("  found: " + member(e, "found", "False"));
  line("  verified: " + member(e, "verified", "False"));
  line("  utilised: " + member(e, "utilised", "False"));
  line("  realizable: " + member(e, "realizable", "False"));
  line("  isBlocked: " + member(e, "isBlocked", "False"));
  // The ogvs line appears only for a truthy isBlocked; a missing or false one skips the list, even
  // a malformed one.
  if (auto b = e.find("isBlocked"); b != e.end() && json_truthy(*b)) {
    // The lines so far stay when the list is not one of texts.
    std::string ogvs = ogvs_text(e);
    line("    ogvs: " + ogvs);
  }
  line("  sold: " + member(e, "sold", "False"));
  line("  gtin: " + member(e, "gtin", ""));
  line("  expireDate: " + member(e, "expireDate", ""));
  if (e.contains("mrp")) line("  mrp: " + printed_form(e["mrp"]) + " коп.");
  if (e.contains("smp")) line("  smp: " + printed_form(e["smp"]) + " коп.");
  line("  groupIds: " + member(e, "groupIds", "[]"));
  line("  packageType: " + member(e, "packageType", ""));
  line("  reqId: " + member(e, "reqId", ""));
  line("  reqTimestamp: " + member(e, "reqTimestamp", ""));
  line(kClosing);
}

}  // namespace

OnlineCheck::OnlineCheck(const Config& config) : config_(config), client_(config.ca_bundle) {}

// nullopt means the answer is unusable; an empty vector means a valid answer that names no hosts.
// One malformed entry rejects the whole list rather than being skipped.
std::optional<std::vector<std::string>> hosts_from_directory(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto code = answer.find("code");
  if (code == answer.end() || !is_zero(*code)) return std::nullopt;
  std::vector<std::string> hosts;
  auto list = answer.find("hosts");
  if (list == answer.end()) return hosts;
  if (!list->is_array()) return std::nullopt;
  for (const Json& e : *list) {
    if (!e.is_object()) return std::nullopt;
    auto h = e.find("host");
    if (h == e.end() || !h->is_string()) return std::nullopt;
    hosts.push_back(h->get<std::string>());
  }
  return hosts;
}

// Throws for bad input; the message reaches the user when run catches it during the check itself.
Json parse_answer(const std::string& body) {
  if (!is_valid_utf8(body)) throw std::runtime_error("ответ сервера не в кодировке UTF-8");
  std::optional<Json> v = parse_json(body);
  if (!v) throw std::runtime_error("ответ сервера не является корректным JSON");
  return std::move(*v);
}

// Transport, encoding and JSON errors all end as nullopt, so the caller learns that the list is
// missing but not why.
std::optional<std::vector<std::string>> OnlineCheck::fetch_cdn_hosts(const std::string& token) const {
  try {
    HttpRequest req;
    req.url = config_.cdn_directory_host + kCdnInfoPath;
    req.https_only_redirects = true;
    // The request carries the token in a header, so redirects are limited to https and to the same
    // origin.
    req.same_origin_redirects = true;
    req.headers = {{"X-API-KEY", token}, {"Content-Type", "application/json"}};
    req.connect_timeout = req.wait_timeout = ms(config_.cdn_info_timeout_ms);
    return hosts_from_directory(parse_answer(client_.fetch(req).body));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Gives the time to the response headers in milliseconds. A failed request or a status other than
// 200 gives nullopt, which takes the host out of the choice.
std::optional<double> OnlineCheck::health_latency(const std::string& host, const std::string& token) const {
  try {
    HttpRequest req;
    req.url = host + kCdnHealthPath;
    req.https_only_redirects = true;
    req.same_origin_redirects = true;
    req.headers = {{"X-API-KEY", token}, {"Connection", "close"}};
    req.connect_timeout = req.wait_timeout = ms(config_.cdn_health_timeout_ms);
    const HttpResponse r = client_.fetch_head(req);
    if (r.status != 200) return std::nullopt;
    return r.headers_ms;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Hosts are measured one after another, so slow ones add up their waiting time. Latencies of 80,
// none, 35 and 35 select the third host: the comparison is strict, so the earlier of two equals
// wins. No measured host gives nullopt.
std::optional<std::string> select_fastest(
    const std::vector<std::string>& hosts,
    const std::function<std::optional<double>(const std::string&)>& latency) {
  std::optional<std::string> best;
  double best_ms = std::numeric_limits<double>::infinity();
  for (const std::string& h : hosts) {
    const std::optional<double> l = latency(h);
    if (l && *l < best_ms) {
      best = h;
      best_ms = *l;
    }
  }
  return best;
}

// An entry without a scheme gets the https one. An entry with a scheme passes unchanged if that is
// https in any letter case; any other scheme gives nullopt.
std::optional<std::string> https_host(const std::string& entry) {
  const size_t sep = entry.find("://");
  if (sep == std::string::npos) return "https://" + entry;
  const std::string scheme = entry.substr(0, sep);
  // The length test also keeps the loop below within the scheme: "http" has four letters and stops
  // here.
  if (scheme.size() != 5) return std::nullopt;
  static const char kHttps[] = "https";
  for (size_t i = 0; i < 5; ++i) {
    char c = scheme[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kHttps[i]) return std::nullopt;
  }
  return entry;
}

std::optional<std::string> OnlineCheck::select_best_host(const std::vector<std::string>& hosts,
                                                          const std::string& token) const {
  // Entries with another scheme are left out before timing, so the token is never sent to them.
  std::vector<std::string> usable;
  for (const std::string& h : hosts)
    if (auto base = https_host(h)) usable.push_back(*base);
  return select_fastest(usable, [&](const std::string& h) { return health_latency(h, token); });
}

std::string prepare_code(const std::string& code) {
  std::string out;
  out.reserve(code.size());
  for (char c : code) {
    if (c == '\x1d') out += "\\u001d";
    else out += c;
  }
  return out;
}

std::string code_document(const std::string& code) {
  const Json text = prepare_code(code);
  return "{\"codes\": [" + text.dump(-1, ' ', true) + "]}";
}

// Unlike the two requests before it, this one lets exceptions out, and run reports them.
Json OnlineCheck::check_code_at(const std::string& host, const std::string& token,
                                     const std::string& code) const {
  HttpRequest req;
  req.method = "POST";
  req.url = host + kCdnCheckPath;
  req.https_only_redirects = true;
  req.same_origin_redirects = true;
  req.headers = {{"X-API-KEY", token}, {"Content-Type", "application/json; charset=utf-8"}};
  req.body = code_document(code);
  req.connect_timeout = req.wait_timeout = ms(config_.cdn_check_timeout_ms);
  const HttpResponse r = client_.fetch(req);
  // Uses the same "error" member that online_result_text looks for, so an HTTP failure is shown
  // like any other result.
  if (r.status != 200) return Json{{"error", "HTTP " + std::to_string(r.status)}};
  return parse_answer(r.body);
}

// Blocks through all the requests and calls both callbacks on the calling thread. Each early exit
// appends one line and never reaches display. An exception thrown by a callback is caught here
// too.
void OnlineCheck::run(const std::string& token, const std::string& code,
                      const std::function<void(const std::string&)>& append,
                      const std::function<void(const Json&)>& display) const {
  try {
    const auto hosts = fetch_cdn_hosts(token);
    if (!hosts || hosts->empty()) {
      append(std::string(kNoHosts) + "\n");
      return;
    }
    const auto best = select_best_host(*hosts, token);
    if (!best) {
      append(std::string(kNoHostUp) + "\n");
      return;
    }
    append(kChosen + *best + "\n");
    const Json result = check_code_at(*best, token, code);
    // A result holding an error object also goes to display, not to append.
    display(result);
  } catch (const std::exception& e) {
    append(std::string("Ошибка: ") + e.what() + "\n");
  }
}

std::string online_result_text(const Json& result) {
  std::string out = std::string("\n") + kHeader + "\n";
  try {
    if (!result.is_object()) return out;
    // Tested before "code", because the object built for an HTTP failure has no code and would
    // otherwise print as "Unknown".
    if (auto err = result.find("error"); err != result.end()) {
      return out + "Ошибка: " + printed_form(*err) + "\n";
    }
    auto code = result.find("code");
    // A missing or non-numeric code counts as a failure, just like a nonzero one.
    if (code == result.end() || !is_zero(*code)) {
      return out + "Ошибка: " + member(result, "description", "Unknown") + "\n";
    }
    auto codes = result.find("codes");
    if (codes == result.end() || !json_truthy(*codes)) return out + kNoCodes + "\n";
    // A truthy value that is not a list leaves only the header.
    if (!codes->is_array()) return out;
    for (const Json& e : *codes) {
      std::string block;
      try {
        code_lines(block, e);
      } catch (const std::exception&) {
        // Keeps the lines written before the bad part and stops; later elements are not printed.
        out += block;
        return out;
      }
      out += block;
    }
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace tavrix
