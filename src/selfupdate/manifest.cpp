/*
 * Turns an update server's answer into what the user is shown. An address first passes
 * refuse_update_url; a fetched body then goes through parse_manifest_body, which accepts JSON of
 * whatever type and leaves judging its shape to the later steps. The resulting UpdateCheck feeds
 * both offers_newer_version, a yes/no for the quiet check, and decide_app_update, which words a
 * message and attaches download details when the manifest can vouch for them. The functions keep
 * no state between calls, so everything a decision needs travels inside UpdateCheck and
 * UpdateOffer.
 */
#include "selfupdate/manifest.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/constants.h"
#include "core/version_key.h"
#include "selfupdate/replacement.h"
#include "platform/text.h"

namespace tavrix {

namespace {

// Every text the check shows, in one place.
const char* const kMsgNoUrl = "URL сервера обновлений не задан";
const char* const kMsgBadScheme = "URL должен начинаться с http:// или https://";
const char* const kMsgNotConfigured = "не настроен URL сервера обновлений";
const char* const kMsgBadJson = "сервер вернул некорректный JSON";
const char* const kMsgNoAnswer = "нет ответа";
const char* const kMsgCheckFailed = "Не удалось проверить обновление: %1";
const char* const kMsgNoVersion = "Сервер вернул данные без поля «version».";
const char* const kMsgUpToDate = "У вас актуальная версия: %1";
const char* const kMsgNewVersion = "Доступна новая версия программы: %1\nТекущая версия: %2";
const char* const kMsgNoLink =
    "В version.json не указана ссылка download_url — автообновление невозможно, скачайте новую "
    "версию вручную.";
const char* const kMsgUnverifiable =
    "Подлинность обновления невозможно проверить (в version.json нет контрольной суммы sha256 или "
    "адрес не использует HTTPS), поэтому автоматическая установка не предлагается — скачайте новую "
    "версию вручную.";
const char* const kMsgBadDigest =
    "Контрольная сумма sha256 в version.json записана неверно (нужны 64 шестнадцатеричные цифры), "
    "поэтому автоматическая установка не предлагается — скачайте новую версию вручную.";
const char* const kMsgOddData = "сервер вернул данные неожиданного вида";
const char* const kMsgOddMember = "сервер вернул данные неожиданного вида (поле «%1» — не текст)";
const char* const kMsgAskInstall = "Скачать и установить обновление сейчас?";

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// A member that is present with a value other than null or a text.
bool present_but_not_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && !it->is_null() && !it->is_string();
}

QString q(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// The manifest stays null and over_https false, so readers must look at `failed` before they judge
// the manifest.
UpdateCheck UpdateCheck::failure(std::string error, bool placeholder) {
  UpdateCheck c;
  c.failed = true;
  c.error = std::move(error);
  c.placeholder = placeholder;
  return c;
}

UpdateCheck UpdateCheck::value(Json manifest, bool over_https) {
  UpdateCheck c;
  c.manifest = std::move(manifest);
  c.over_https = over_https;
  return c;
}

bool starts_with_https(std::string_view url) { return starts_with_nocase(url, "https://"); }

bool starts_with_http_or_https(std::string_view url) {
  return starts_with_nocase(url, "http://") || starts_with_https(url);
}

std::optional<UpdateCheck> refuse_update_url(const std::string& url) {
  if (url.empty()) return UpdateCheck::failure(kMsgNoUrl, true);
  if (!starts_with_http_or_https(url)) return UpdateCheck::failure(kMsgBadScheme, false);
  for (const char* marker : kUpdatePlaceholderMarkers)
    if (url.find(marker) != std::string::npos) return UpdateCheck::failure(kMsgNotConfigured, true);
  return std::nullopt;
}

UpdateCheck parse_manifest_body(std::string_view body, bool over_https) {
  auto parsed = parse_file_json(utf8_lossy(body));
  if (!parsed) return UpdateCheck::failure(kMsgBadJson, false);
  return UpdateCheck::value(std::move(*parsed), over_https);
}

std::string manifest_text(const Json& manifest, const char* key) {
  if (!manifest.is_object()) return {};
  auto it = manifest.find(key);
  if (it == manifest.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  // The replace handler turns invalid UTF-8 inside a nested value into replacement characters; the
  // default handler would throw from dump.
  return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool offers_newer_version(const UpdateCheck& info) {
  // An "error" member silences the check whatever its value, null included, even when a version
  // stands beside it. decide_app_update turns the same answer into a warning, so the two
  // conditions have to change together.
  if (info.failed || !info.manifest.is_object() || info.manifest.empty() ||
      info.manifest.contains("error"))
    return false;
  const std::string version = trim(manifest_text(info.manifest, "version"));
  return !version.empty() && version_key(version) > version_key(kAppVersion);
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Each early return settles the outcome, so the order of the tests is the order of importance:
// failure, shape of the answer, version, link, digest, transport. Reaching the end means all of
// them passed.
UpdateOffer decide_app_update(const UpdateCheck& info) {
  UpdateOffer offer;
  const Json& m = info.manifest;

  // Both helpers fill in the kind and the text and return a copy of `offer`. The link, digest and
  // size limit are still at their defaults then, so a Warning or Info carries nothing to download.
  const auto warn = [&](QString text) {
    offer.kind = UpdateOffer::Kind::Warning;
    offer.text = std::move(text);
    return offer;
  };
  const auto inform = [&](QString text) {
    offer.kind = UpdateOffer::Kind::Info;
    offer.text = std::move(text);
    return offer;
  };

  if (info.failed) return info.placeholder ? warn(placeholder_text()) : warn(q(kMsgCheckFailed).arg(to_q(info.error)));
  if (!json_truthy(m)) return warn(q(kMsgCheckFailed).arg(q(kMsgNoAnswer)));
  // A list, a text, a number or true: no manifest at all.
  if (!m.is_object()) return warn(q(kMsgCheckFailed).arg(q(kMsgOddData)));
  if (m.contains("error")) {
    // The contains test has to come first: operator[] on a const object requires the key to exist
    // and does not insert it.
    if (m.contains("placeholder") && json_truthy(m["placeholder"])) return warn(placeholder_text());
    return warn(q(kMsgCheckFailed).arg(to_q(manifest_text(m, "error"))));
  }
  // manifest_text would turn an object or a number into JSON text, which would then be used as a
  // link or shown as notes. `version` is left out of the list on purpose of that conversion: a
  // numeric 1.5 is read as "1.5".
  for (const char* key : {"download_url", "notes"})
    if (present_but_not_text(m, key)) return warn(q(kMsgCheckFailed).arg(q(kMsgOddMember).arg(q(key))));

  const std::string version = trim(manifest_text(m, "version"));
  if (version.empty()) return warn(q(kMsgNoVersion));
  // An equal version counts as up to date, so reinstalling the current one is not offered.
  if (version_key(version) <= version_key(kAppVersion)) return inform(q(kMsgUpToDate).arg(q(kAppVersion)));

  const std::string download_url = trim(manifest_text(m, "download_url"));
  const std::string notes = trim(manifest_text(m, "notes"));
  // Both arguments go into one arg call, which substitutes in a single pass: a "%2" inside the
  // server's version text stays as it is. The notes are appended afterwards for the same reason.
  QString message = q(kMsgNewVersion).arg(to_q(version), q(kAppVersion));
  if (!notes.empty()) message += "\n\n" + to_q(notes);

  if (download_url.empty()) return inform(message + "\n\n" + q(kMsgNoLink));

  // A digest that is not a text of 64 hexadecimal digits could never match
  // any download: the update counts as one that cannot be verified.
  std::string sha256;
  // Separates a wrong digest from a missing one. A number such as 123 is given and malformed;
  // null, or a text of blanks that trims to nothing, counts as missing and falls through to the
  // unverifiable case.
  bool digest_given = false;
  if (auto it = m.find("sha256"); it != m.end() && !it->is_null()) {
    if (it->is_string()) sha256 = trim(it->get<std::string>());
    digest_given = !it->is_string() || !sha256.empty();
  }
  // One given but malformed is said as such, not as a missing one.
  if (digest_given && !is_sha256_hex(sha256)) return inform(message + "\n\n" + q(kMsgBadDigest));
  // A malformed digest has already returned, so the first test now catches the missing one. Both
  // the manifest and the download itself must use HTTPS.
  if (!is_sha256_hex(sha256) || !info.over_https || !starts_with_https(download_url))
    return inform(message + "\n\n" + q(kMsgUnverifiable));
  // check_download compares this text exactly with the lower-case output of sha256_file, so "AB…"
  // left in upper case would reject a matching file.
  for (char& c : sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  offer.kind = UpdateOffer::Kind::Ask;
  offer.text = message + "\n\n" + q(kMsgAskInstall);
  offer.download_url = download_url;
  offer.sha256 = sha256;
  offer.max_download_bytes = download_limit(m);
  return offer;
}

// A size of 5000000 gives 5000000 + 1048576 = 6048576. An absent, fractional or out-of-range size
// is not an error and gives kUpdateMaxBytes. A size of exactly kUpdateMaxBytes is accepted and
// still gains the margin, so the result can exceed that constant.
std::uint64_t download_limit(const Json& manifest) {
  if (manifest.is_object()) {
    auto it = manifest.find("size");
    // A whole number of bytes at least as large as the smallest acceptable
    // download and no larger than the built-in ceiling.
    if (it != manifest.end() && (it->is_number_unsigned() || it->is_number_integer())) {
      // An unsigned value is capped before the signed conversion, since a huge one could otherwise
      // turn negative. The cap is one above the ceiling, so a capped value still fails the range
      // test below instead of passing as the maximum.
      const std::int64_t size = it->is_number_unsigned()
                                    ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), kUpdateMaxBytes + 1))
                                    : it->get<std::int64_t>();
      if (size >= static_cast<std::int64_t>(kMinUpdateBytes) &&
          size <= static_cast<std::int64_t>(kUpdateMaxBytes))
        return static_cast<std::uint64_t>(size) + kUpdateSizeMargin;
    }
  }
  return kUpdateMaxBytes;
}

QString placeholder_text() {
#ifdef _WIN32
  const QString exe_name = q(kAppName) + ".exe";
#else
  const QString exe_name = q(kAppName);
#endif
  // One arg call fills %1 with the host and %2 with the file name, so any other percent sign
  // followed by a digit added to this text would be taken for a placeholder.
  return q("Сервер обновлений не настроен.\n"
           "\n"
           "Укажите адрес в поле «URL сервера обновлений» (вкладка «Настройки»). Там должен лежать "
           "файл version.json вида:\n"
           "\n"
           "{\n"
           "  \"version\": \"1.12\",\n"
           "  \"download_url\": \"https://%1/%2\",\n"
           "  \"sha256\": \"контрольная сумма SHA-256 файла (64 шестнадцатеричные цифры)\",\n"
           "  \"notes\": \"что нового\"\n"
           "}\n"
           "\n"
           "где download_url — прямая ссылка на новый .exe.")
      .arg(q(kUpdatePlaceholderHost), exe_name);
}

}  // namespace tavrix
