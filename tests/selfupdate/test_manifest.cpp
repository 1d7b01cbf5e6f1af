// The manifest's rules without a network: which addresses are refused before
// any request, how a body is read, and what each answer shows the user.
#include <gtest/gtest.h>

#include <QStringList>

#include "core/constants.h"
#include "selfupdate/manifest.h"
#include "selfupdate/replacement.h"

using namespace tavrix;
using Kind = UpdateOffer::Kind;

namespace {

// Tests the update decision as plain function calls, from address to offer. refuse_update_url
// screens the address, parse_manifest_body turns a body into an UpdateCheck, and decide_app_update
// turns that check into the kind of box, its text and, for an offer, the link, digest and download
// limit. offers_newer_version answers the narrower question of whether a check holds a newer
// version at all. Tests of the later steps build their UpdateCheck directly, so a fault in parsing
// does not hide one in the decision.
const std::string DIGEST(64, 'a');

TEST(UpdateUrl, RefusedBeforeAnyRequest) {
  struct Case {
    std::string url;
    bool refused;
    std::string error;
    bool placeholder;
  };
  const Case cases[] = {
      {"", true, "URL сервера обновлений не задан", true},
      {kDefaultUpdateUrl, true, "не настроен URL сервера обновлений", true},
      {"ftp://updates.local/version.json", true, "URL должен начинаться с http:// или https://", false},
      {"updates.local/version.json", true, "URL должен начинаться с http:// или https://", false},
      {"https:/updates.local/version.json", true, "URL должен начинаться с http:// или https://", false},
      {"https://updates.local/example.com/version.json", true, "не настроен URL сервера обновлений", true},
      {"https://your-update-server/version.json", true, "не настроен URL сервера обновлений", true},
      {"http://tavrix-updates.invalid:8080/v.json", true, "не настроен URL сервера обновлений", true},
      // Markers are matched with their letter case.
      {"https://EXAMPLE.COM/version.json", false, "", false},
      {"HTTPS://updates.local/version.json", false, "", false},
      {"HtTp://updates.local/version.json", false, "", false},
      {"https://обновления.рф/version.json", false, "", false},
  };
  for (const auto& c : cases) {
    const auto r = refuse_update_url(c.url);
    ASSERT_EQ(r.has_value(), c.refused) << c.url;
    // An accepted address gives an empty optional, so there are no fields to compare.
    if (!r) continue;
    EXPECT_TRUE(r->failed);
    EXPECT_EQ(r->error, c.error) << c.url;
    EXPECT_EQ(r->placeholder, c.placeholder) << c.url;
  }
}

TEST(ManifestBody, ParsedAfterDroppingInvalidBytesButNeverWithAByteOrderMark) {
  // The literal is split after \xff because a hex escape takes every hex digit that follows, and
  // "12" would become part of it. Dropping the invalid byte then joins "1." and "12" into 1.12.
  auto ok = parse_manifest_body("{\"version\": \"1.\xff" "12\", \"notes\": \"новое\"}", true);
  ASSERT_FALSE(ok.failed);
  EXPECT_EQ(ok.manifest["version"], "1.12");
  EXPECT_EQ(ok.manifest["notes"], "новое");
  EXPECT_TRUE(ok.over_https);

  // The byte-order mark is valid UTF-8, so dropping invalid bytes does not remove it and the JSON
  // parser meets it. The empty body and the cut-off object fail as incomplete JSON.
  for (const std::string& body : {std::string("\xEF\xBB\xBF{\"version\": \"1.12\"}"), std::string("<html>404</html>"),
                                 std::string(""), std::string("{\"version\": ")}) {
    const auto r = parse_manifest_body(body, true);
    EXPECT_TRUE(r.failed) << body;
    EXPECT_EQ(r.error, "сервер вернул некорректный JSON");
    EXPECT_FALSE(r.placeholder);
  }
}

TEST(ManifestText, NumbersInShortestFormTextsAsThemselves) {
  // 1.10 is parsed as a floating-point number, so its trailing zero is lost and the text is "1.1".
  // A string keeps its blanks; trimming is left to the caller.
  const Json m = Json::parse(R"({"a": 1.10, "b": 2, "c": " 1.12 ", "d": null, "e": true, "f": [1]})");
  EXPECT_EQ(manifest_text(m, "a"), "1.1");
  EXPECT_EQ(manifest_text(m, "b"), "2");
  EXPECT_EQ(manifest_text(m, "c"), " 1.12 ");
  EXPECT_EQ(manifest_text(m, "d"), "");
  // A missing field and a null one both give an empty text, so a caller cannot tell them apart by
  // this function.
  EXPECT_EQ(manifest_text(m, "missing"), "");
  EXPECT_EQ(manifest_text(m, "e"), "true");
  EXPECT_EQ(manifest_text(m, "f"), "[1]");
}

const QString NEWER = "Доступна новая версия программы: 1.12\nТекущая версия: 1.11";
// Shared by two causes: no digest in the manifest, or either the manifest or the download not
// using HTTPS.
const QString UNVERIFIABLE =
    "Подлинность обновления невозможно проверить (в version.json нет контрольной суммы sha256 или "
    "адрес не использует HTTPS), поэтому автоматическая установка не предлагается — скачайте новую "
    "версию вручную.";

TEST(Decision, WhatEachAnswerShows) {
  struct Case {
    const char* name;
    UpdateCheck check;
    Kind kind;
    QString text;
  };
  // Wraps JSON text as a check that succeeded; https tells whether the manifest came over HTTPS.
  const auto m = [](const char* json, bool https = true) { return UpdateCheck::value(Json::parse(json), https); };
  const QString ODD = QStringLiteral("Не удалось проверить обновление: сервер вернул данные неожиданного вида");
  const QString BAD_DIGEST = QStringLiteral(
      "Контрольная сумма sha256 в version.json записана неверно (нужны 64 шестнадцатеричные цифры), "
      "поэтому автоматическая установка не предлагается — скачайте новую версию вручную.");
  const std::string ok_digest = "\"sha256\": \"" + DIGEST + "\"";
  // extra must hold at least one field: it follows a comma, so an empty string would leave a
  // trailing comma and Json::parse would throw.
  const auto newer = [&](std::string extra, bool https = true) {
    return UpdateCheck::value(
        Json::parse("{\"version\": \"1.12\", \"download_url\": \"https://h/tavrix\", " + extra + "}"), https);
  };
  // The cases fix the order of the tests as well as the texts. An "error" field wins over version
  // 9 beside it, and the wrong type of notes or download_url is reported even though 1.12 is
  // newer. A malformed digest is named before the lack of HTTPS, as "bad digest over http" shows.
  // Empty values such as null, {}, 0 and [] mean "no answer", while a non-empty list, a text or
  // true means data of an unexpected kind.
  const Case cases[] = {
      {"failure", UpdateCheck::failure("ошибка HTTP 404 Not Found: https://h/v.json", false), Kind::Warning,
       "Не удалось проверить обновление: ошибка HTTP 404 Not Found: https://h/v.json"},
      {"placeholder failure", UpdateCheck::failure("не настроен URL сервера обновлений", true), Kind::Warning,
       placeholder_text()},
      {"null", m("null"), Kind::Warning, "Не удалось проверить обновление: нет ответа"},
      {"empty object", m("{}"), Kind::Warning, "Не удалось проверить обновление: нет ответа"},
      {"false", m("false"), Kind::Warning, "Не удалось проверить обновление: нет ответа"},
      {"zero", m("0"), Kind::Warning, "Не удалось проверить обновление: нет ответа"},
      {"empty list", m("[]"), Kind::Warning, "Не удалось проверить обновление: нет ответа"},
      {"list", m("[1]"), Kind::Warning, ODD},
      {"text", m("\"1.12\""), Kind::Warning, ODD},
      {"true", m("true"), Kind::Warning, ODD},
      {"error text", m(R"({"error": "сервер на обслуживании", "version": "9"})"), Kind::Warning,
       "Не удалось проверить обновление: сервер на обслуживании"},
      {"error object", m(R"({"error": {"code": 5}})"), Kind::Warning,
       "Не удалось проверить обновление: {\"code\":5}"},
      {"error placeholder", m(R"({"error": "x", "placeholder": true})"), Kind::Warning, placeholder_text()},
      {"download_url not a text", m(R"({"version": "1.12", "download_url": 5})"), Kind::Warning,
       ODD + " (поле «download_url» — не текст)"},
      {"notes not a text", m(R"({"version": "1.12", "notes": ["a"]})"), Kind::Warning,
       ODD + " (поле «notes» — не текст)"},
      {"no version", m(R"({"notes": "x"})"), Kind::Warning, "Сервер вернул данные без поля «version»."},
      {"null version", m(R"({"version": null})"), Kind::Warning, "Сервер вернул данные без поля «version»."},
      {"blank version", m(R"({"version": " \u00a0"})"), Kind::Warning, "Сервер вернул данные без поля «version»."},
      {"Version in capitals", m(R"({"Version": "1.12"})"), Kind::Warning, "Сервер вернул данные без поля «version»."},
      {"equal", m(R"({"version": " 1.11 "})"), Kind::Info, "У вас актуальная версия: 1.11"},
      {"number 1.10", m(R"({"version": 1.10})"), Kind::Info, "У вас актуальная версия: 1.11"},
      {"older", m(R"({"version": "1.9.9"})"), Kind::Info, "У вас актуальная версия: 1.11"},
      {"no link", m(R"({"version": "1.12", "download_url": "  "})"), Kind::Info,
       NEWER + "\n\nВ version.json не указана ссылка download_url — автообновление невозможно, скачайте новую "
               "версию вручную."},
      {"no link, notes", m(R"({"version": "1.12", "notes": " Исправления.\n "})"), Kind::Info,
       NEWER + "\n\nИсправления.\n\nВ version.json не указана ссылка download_url — автообновление "
               "невозможно, скачайте новую версию вручную."},
      {"no digest", newer("\"notes\": \"\""), Kind::Info, NEWER + "\n\n" + UNVERIFIABLE},
      {"null digest", newer("\"sha256\": null"), Kind::Info, NEWER + "\n\n" + UNVERIFIABLE},
      {"blank digest", newer("\"sha256\": \"  \""), Kind::Info, NEWER + "\n\n" + UNVERIFIABLE},
      {"digest not a text", newer("\"sha256\": 5"), Kind::Info, NEWER + "\n\n" + BAD_DIGEST},
      {"digest too short", newer("\"sha256\": \"xyz\""), Kind::Info, NEWER + "\n\n" + BAD_DIGEST},
      {"digest not hex", newer("\"sha256\": \"" + std::string(64, 'g') + "\""), Kind::Info,
       NEWER + "\n\n" + BAD_DIGEST},
      {"bad digest over http", newer("\"sha256\": \"xyz\"", false), Kind::Info, NEWER + "\n\n" + BAD_DIGEST},
      {"manifest over http", newer(ok_digest, false), Kind::Info, NEWER + "\n\n" + UNVERIFIABLE},
      {"download over http",
       m(("{\"version\": \"1.12\", \"download_url\": \"http://h/tavrix\", " + ok_digest + "}").c_str()),
       Kind::Info, NEWER + "\n\n" + UNVERIFIABLE},
      {"offered", newer(ok_digest), Kind::Ask, NEWER + "\n\nСкачать и установить обновление сейчас?"},
      {"offered with notes", newer(ok_digest + ", \"notes\": \"Быстрее.\""), Kind::Ask,
       NEWER + "\n\nБыстрее.\n\nСкачать и установить обновление сейчас?"},
  };
  for (const auto& c : cases) {
    const UpdateOffer o = decide_app_update(c.check);
    EXPECT_EQ(o.kind, c.kind) << c.name;
    EXPECT_EQ(o.text, c.text) << c.name;
  }
}

TEST(Decision, NewerByTheVersionKeyRule) {
  // Parts compare as numbers, so in 1.011.1 the 011 equals 11 and the extra .1 makes it newer than
  // 1.11. By the same rule 1.011 in the loop below is equal, not newer.
  for (const char* v : {"1.11.1", "1.11-rc", "1.12", "2", "1.011.1"}) {
    const auto check = UpdateCheck::value(Json{{"version", v}}, true);
    // The prefix is 33 characters with its final space. left counts UTF-16 units, not the UTF-8
    // bytes of the source text.
    EXPECT_EQ(decide_app_update(check).text.left(33), "Доступна новая версия программы: ") << v;
    EXPECT_TRUE(offers_newer_version(check)) << v;
  }
  // 1.2 is older because 2 is less than 11; compared as text it would come out newer. The empty
  // version stands for none at all.
  for (const char* v : {"1.11", "1.10", "1.011", "1.2", ""}) {
    EXPECT_FALSE(offers_newer_version(UpdateCheck::value(Json{{"version", v}}, true))) << v;
  }
  // The error outweighs a version that would otherwise be newer.
  EXPECT_FALSE(offers_newer_version(UpdateCheck::value(Json{{"version", "9"}, {"error", "x"}}, true)));
  EXPECT_FALSE(offers_newer_version(UpdateCheck::failure("x", false)));
  EXPECT_FALSE(offers_newer_version(UpdateCheck::value(Json::array({"9"}), true)));
}

TEST(Decision, PercentInAValueStaysAsItIs) {
  // Placeholders inside the manifest's values are text like any other.
  const auto newer = decide_app_update(UpdateCheck::value(Json{{"version", "2.%1"}, {"notes", "100% %2"}}, true));
  // Filling a template by chained QString::arg calls would break this: once the version 2.%1 is
  // inserted, the next call would put its own value in place of that %1. Without download_url the
  // text ends with the "no link" sentence.
  EXPECT_EQ(newer.text.toStdString(), "Доступна новая версия программы: 2.%1\nТекущая версия: " + std::string(kAppVersion) +
                                          "\n\n100% %2\n\nВ version.json не указана ссылка download_url — "
                                          "автообновление невозможно, скачайте новую версию вручную.");
  EXPECT_EQ(decide_app_update(UpdateCheck::value(Json{{"error", "%1 и %2"}}, true)).text,
            QStringLiteral("Не удалось проверить обновление: %1 и %2"));
}

TEST(Decision, OfferCarriesTheTrimmedLinkAndTheDigestInLowerCase) {
  const std::string upper(64, 'F');
  // The blanks and the tab around the values must not stop the offer, and a scheme in capitals
  // still counts as HTTPS.
  const auto o = decide_app_update(UpdateCheck::value(
      Json{{"version", "1.12"}, {"download_url", " HTTPS://h/tavrix\t"}, {"sha256", " " + upper + " "}}, true));
  ASSERT_EQ(o.kind, Kind::Ask);
  // Trimming is the only change to the link; its scheme keeps its capitals.
  EXPECT_EQ(o.download_url, "HTTPS://h/tavrix");
  // One letter case for the digest lets it be compared as plain text with another lower-case one.
  EXPECT_EQ(o.sha256, std::string(64, 'f'));
}

// The download may be as long as the manifest's size and a margin; a size
// that is missing, not a whole number or out of range gives the ceiling.
TEST(Decision, DownloadLimitFollowsTheManifestsSize) {
  // Both bounds are inclusive: kMinUpdateBytes and kUpdateMaxBytes get the margin added, while one
  // below or one above falls back to the ceiling. So the largest declared size gives a limit above
  // the ceiling, by the margin. 5e6 equals 5000000 but is a floating-point number and is not
  // accepted. The last value is the largest 64-bit unsigned number: adding the margin to it would
  // wrap round to a tiny limit, so the range has to be checked before the addition.
  const struct {
    Json size;
    std::uint64_t limit;
  } cases[] = {
      {Json(), kUpdateMaxBytes},
      {Json(5000000), 5000000 + kUpdateSizeMargin},
      {Json(kMinUpdateBytes), kMinUpdateBytes + kUpdateSizeMargin},
      {Json(kUpdateMaxBytes), kUpdateMaxBytes + kUpdateSizeMargin},
      {Json(kUpdateMaxBytes + 1), kUpdateMaxBytes},
      {Json(kMinUpdateBytes - 1), kUpdateMaxBytes},
      {Json(-5), kUpdateMaxBytes},
      {Json(5e6), kUpdateMaxBytes},
      {Json("5000000"), kUpdateMaxBytes},
      {Json(18446744073709551615ull), kUpdateMaxBytes},
  };
  for (const auto& c : cases) {
    Json m{{"version", "1.12"}, {"download_url", "https://h/t"}, {"sha256", std::string(64, 'a')}};
    // A null size stands for a manifest without the field, so it is not written at all.
    if (!c.size.is_null()) m["size"] = c.size;
    EXPECT_EQ(download_limit(m), c.limit) << c.size.dump();
    // The offer must carry the same limit that download_limit computes, since the offer is what
    // the decision hands on.
    EXPECT_EQ(decide_app_update(UpdateCheck::value(m, true)).max_download_bytes, c.limit) << c.size.dump();
  }
}

TEST(PlaceholderText, LineByLine) {
  const QStringList lines = placeholder_text().split('\n');
  // Compared as a list, so a failure points at the line that differs. The sample link is the one
  // line that depends on the platform.
  const QStringList want = {
      "Сервер обновлений не настроен.",
      "",
      "Укажите адрес в поле «URL сервера обновлений» (вкладка «Настройки»). Там должен лежать файл "
      "version.json вида:",
      "",
      "{",
      "  \"version\": \"1.12\",",
#ifdef _WIN32
      "  \"download_url\": \"https://tavrix-updates.invalid/tavrix.exe\",",
#else
      "  \"download_url\": \"https://tavrix-updates.invalid/tavrix\",",
#endif
      "  \"sha256\": \"контрольная сумма SHA-256 файла (64 шестнадцатеричные цифры)\",",
      "  \"notes\": \"что нового\"",
      "}",
      "",
      "где download_url — прямая ссылка на новый .exe.",
  };
  EXPECT_EQ(lines, want);
}

}  // namespace
