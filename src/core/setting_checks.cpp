#include "core/setting_checks.h"

#include <stdexcept>

#include "core/ascii_url.h"
#include "platform/text.h"

namespace tavrix {

namespace {

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_debian_version(std::string_view v) {
  if (v.empty()) return false;
  if (const auto colon = v.find(':'); colon != std::string_view::npos) {
    const std::string_view epoch = v.substr(0, colon);
    if (epoch.empty()) return false;
    for (char c : epoch)
      if (c < '0' || c > '9') return false;
    v.remove_prefix(colon + 1);
  }
  std::string_view upstream = v, revision;
  const auto dash = v.rfind('-');
  if (dash != std::string_view::npos) {
    upstream = v.substr(0, dash);
    revision = v.substr(dash + 1);
    if (revision.empty()) return false;
    for (char c : revision)
      if (!ascii_alnum(c) && c != '.' && c != '+' && c != '~') return false;
  }
  if (upstream.empty() || upstream[0] < '0' || upstream[0] > '9') return false;
  for (char c : upstream)
    if (!ascii_alnum(c) && c != '.' && c != '+' && c != '~' && c != '-') return false;
  return true;
}

std::optional<QString> manual_version_problem(const QString& t) {
  if (t.isEmpty() || is_debian_version(to_std(t))) return std::nullopt;
  return QStringLiteral(
      "Это не версия пакета: она начинается с цифры и состоит из латинских букв, цифр и знаков . + ~ - "
      "(например, 2.6.0-848).");
}

std::optional<QString> https_address_problem(const QString& t) {
  if (t.isEmpty()) return std::nullopt;
  for (QChar c : t)
    if (c.isSpace()) return QStringLiteral("В адресе не должно быть пробелов.");
  UrlParts parts;
  try {
    parts = split_url(to_std(t));
  } catch (const std::invalid_argument&) {
    return QStringLiteral("Адрес записан с ошибкой (непарные квадратные скобки).");
  }
  if (parts.scheme != "https")
    return QStringLiteral("Нужен адрес, начинающийся с https:// — по другим адресам загрузка не защищена.");
  std::string host = parts.netloc;
  if (auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (!parts.has_netloc || host.empty() || host[0] == ':')
    return QStringLiteral("В адресе нет имени сервера: нужно https://сервер/путь.");
  return std::nullopt;
}

}  // namespace tavrix
