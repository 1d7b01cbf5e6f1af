#include "code_check/offline_check.h"

#include <QByteArray>
#include <algorithm>
#include <stdexcept>

#include "code_check/printed_form.h"
#include "platform/text.h"
#include "remote/module.h"
#include "remote/ssh_ops.h"

namespace tavrix {

namespace {

constexpr const char* kHeader = "=== Результат офлайн-проверки ===";
constexpr const char* kNoData = "Нет данных";
constexpr const char* kClosing = "------------------------------";  // 30
constexpr size_t kShownOutputChars = 200;

// The remote command: silent curl that takes its whole request from the
// configuration on standard input.
constexpr const char* kCurlCommand = "curl -s -K -";
// A module that accepts the request and never answers must not hold the
// check for ever.
constexpr int kCurlConnectTimeoutS = 10;

// The first `n` characters (code points) of valid UTF-8.
std::string first_chars(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

std::string member(const Json& obj, const char* key, const char* absent) {
  auto it = obj.find(key);
  return it == obj.end() ? std::string(absent) : printed_form(*it);
}

// Appends the lines of one result; throws at a part of an unexpected kind,
// keeping the lines written so far.
void result_lines(std::string& out, const Json& r) {
  if (!r.is_object()) throw std::runtime_error("result");
  out += "reqId: " + member(r, "reqId", "") + "\n";
  out += "reqTimestamp: " + member(r, "reqTimestamp", "") + "\n";
  out += "inst: " + member(r, "inst", "") + "\n";
  out += "version: " + member(r, "version", "") + "\n";
  auto codes = r.find("codes");
  if (codes == r.end()) return;
  if (!codes->is_array()) throw std::runtime_error("codes");
  for (const Json& c : *codes) {
    if (!c.is_object()) throw std::runtime_error("code");
    out += "  КИ: " + member(c, "cis", "") + "\n";
    out += "    isBlocked: " + member(c, "isBlocked", "False") + "\n";
    out += "    isGreyGtin: " + member(c, "isGreyGtin", "False") + "\n";
    out += "    sold: " + member(c, "sold", "False") + "\n";
    out += "    gtin: " + member(c, "gtin", "") + "\n";
    if (c.contains("mrp")) out += "    mrp: " + printed_form(c["mrp"]) + " коп.\n";
    if (c.contains("smp")) out += "    smp: " + printed_form(c["smp"]) + " коп.\n";
    out += std::string(kClosing) + "\n";
  }
}

}  // namespace

std::string cis_of(const std::string& code) { return code.substr(0, code.find('\x1d')); }

std::string cis_document(const std::string& cis) {
  Json doc = {{"cis_list", Json::array({Json{{"cis", cis}}})}};
  return doc.dump();
}

std::string basic_authorization(const std::string& lm_api_auth) {
  const QByteArray raw(lm_api_auth.data(), static_cast<qsizetype>(lm_api_auth.size()));
  return "Basic " + raw.toBase64().toStdString();
}

std::string curl_config_quote(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

CurlInvocation offline_curl(const std::string& lm_api_auth, const std::string& cis,
                            int answer_timeout_s) {
  std::string cfg;
  auto opt = [&](const char* name, const std::string& value) {
    cfg += std::string(name) + " = " + curl_config_quote(value) + "\n";
  };
  opt("url", lm::kOutCheckApiUrl);
  opt("request", "POST");
  opt("header", "Content-Type: application/json");
  opt("header", "Authorization: " + basic_authorization(lm_api_auth));
  // The document always begins with "{", so curl never takes it for "@file".
  opt("data-binary", cis_document(cis));
  // The HTTP status after the answer, so that a refused credential can be told.
  opt("write-out", std::string(kHttpStatusMarker) + "%{http_code}");
  opt("connect-timeout", std::to_string(std::min(kCurlConnectTimeoutS, answer_timeout_s)));
  opt("max-time", std::to_string(answer_timeout_s));
  return {kCurlCommand, cfg};
}

int split_http_status(std::string& out) {
  const auto at = out.rfind(kHttpStatusMarker);
  if (at == std::string::npos) return 0;
  const std::string code = out.substr(at + std::string_view(kHttpStatusMarker).size());
  out.erase(at);
  int status = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
    if (status > 999) return 0;
  }
  return status;
}

Json offline_result_from(const std::string& out, const std::string& err, int exit_status,
                         int answer_timeout_s, int http_status) {
  if (!err.empty()) {
    // The shell's status for a command it cannot find.
    if (exit_status == 127)
      return Json{{"error", "На сервере нет программы curl, нужной для офлайн-проверки (установите пакет curl). "
                            "SSH ошибка: " + err}};
    return Json{{"error", "SSH ошибка: " + err}};
  }
  // Silent curl says nothing of its time-out; its exit status does.
  if (exit_status == kCurlTimedOut)
    return Json{{"error", "ЛМ ЧЗ не ответил за " + std::to_string(answer_timeout_s) + " с (истекло время ожидания curl)"}};
  std::optional<Json> v = parse_json(out);
  if (v) return std::move(*v);
  const std::string shown = first_chars(out, kShownOutputChars);
  if (exit_status == kCurlCouldNotConnect)
    return Json{{"error", "ЛМ ЧЗ не ответил: на порту 5995 сервера никто не принимает подключения — модуль "
                          "не установлен или его служба regime не запущена (проверьте «systemctl status "
                          "regime»)."}};
  if (http_status == 401 || http_status == 403) {
    std::string text = "ЛМ ЧЗ отказал в доступе (HTTP " + std::to_string(http_status) +
                       "): API модуля не принял логин и пароль (настройка lm_api_auth).";
    if (!shown.empty()) text += " Ответ: " + shown;
    return Json{{"error", text}};
  }
  if (shown.empty()) {
    if (exit_status != 0)
      return Json{{"error", "ЛМ ЧЗ не ответил: curl на сервере завершился с кодом " + std::to_string(exit_status) +
                            " и ничего не получил."}};
    if (http_status != 0)
      return Json{{"error", "ЛМ ЧЗ вернул пустой ответ (HTTP " + std::to_string(http_status) + ")."}};
  }
  return Json{{"error", "Невалидный JSON: " + shown}};
}

Json check_code_offline(const ConnParams& server, const std::string& lm_api_auth,
                         const std::string& code, const std::filesystem::path& known_hosts_file,
                         int connect_timeout_s, int wait_s, int answer_timeout_s) {
  const std::string cis = cis_of(code);
  std::unique_ptr<SshConnection> c = connect_to_server(server, connect_timeout_s, known_hosts_file);
  struct Closer {
    SshConnection& c;
    ~Closer() { c.close(); }
  } closer{*c};

  const CurlInvocation inv = offline_curl(lm_api_auth, cis, answer_timeout_s);
  // Bounded like curl itself, with room for the channel: a server that stops
  // answering fails the check instead of holding it for ever.
  SshExecChannel ch = c->exec(inv.command, wait_s);
  // curl reads its whole configuration before it sends anything; a curl
  // that stops reading early shows why on its error output.
  try {
    ch.write(inv.input);
    ch.close_stdin();
  } catch (const SshError&) {
  }
  std::string out, err;
  ch.read_to_end(out, err);
  const int status = ch.exit_status();
  ch.close();
  if (!is_valid_utf8(out) || !is_valid_utf8(err))
    throw SshError("Ответ сервера на команду не является текстом в кодировке UTF-8");
  const int http_status = split_http_status(out);
  return offline_result_from(out, err, status, answer_timeout_s, http_status);
}

std::optional<std::string> ip_from_selection(const std::string& text) {
  const size_t open = text.rfind('(');
  if (open == std::string::npos) return std::nullopt;
  // Drop the text's last character, whatever it is (a whole UTF-8 sequence).
  size_t end = text.size();
  if (end > 0) {
    --end;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  if (end <= open) return std::string();
  return trim(std::string_view(text).substr(open + 1, end - open - 1));
}

std::string offline_result_text(const Json& result) {
  std::string out = std::string("\n") + kHeader + "\n";
  if (!result.is_object()) return out;
  if (auto err = result.find("error"); err != result.end())
    return out + "Ошибка: " + printed_form(*err) + "\n";
  auto results = result.find("results");
  if (results == result.end() || !json_truthy(*results)) return out + kNoData + "\n";
  if (!results->is_array()) return out;
  for (const Json& r : *results) {
    try {
      result_lines(out, r);
    } catch (const std::exception&) {
      return out;
    }
  }
  return out;
}

}  // namespace tavrix
