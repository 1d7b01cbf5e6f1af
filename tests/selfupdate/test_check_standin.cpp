// The manifest check against a real HTTPS server: on request (one box for
// every outcome) and at start-up (silent unless a newer version exists).
#include "selfupdate_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// Runs the update check against a local HTTPS server and reads the result from the recording
// window, the settings and the server's request log. A test serves a manifest or leaves its path
// unserved, then starts either the check made on request, through the fixture's check, or the
// start-up check, which takes its address from the settings. Both work in the background, so a
// test waits for the workers and the events they post before it judges the outcome. The expected
// texts take 1.11 as the running version.
const std::string DIGEST(64, 'c');
const QString TITLE = "Обновление программы";

class ManifestCheck : public SelfUpdateFixture {};

TEST_F(ManifestCheck, OnRequestOneBoxForEveryOutcome) {
  struct Case {
    const char* name;
    std::string body;  // empty: the path is not served (404)
    std::string kind;
    QString text;  // a prefix of the box's text
  };
  // The expected text is a prefix, so a case need not spell out the whole box. The JSON number
  // 1.10 reads back as 1.1, which is below 1.11, so that case reports an up-to-date program even
  // though it has a link. A suffix as in 1.11-rc counts as newer.
  const Case cases[] = {
      {"404", "", "warning", "Не удалось проверить обновление: ошибка HTTP 404"},
      {"not JSON", "<html><body>Сайт</body></html>", "warning",
       "Не удалось проверить обновление: сервер вернул некорректный JSON"},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\": \"1.12\"}", "warning",
       "Не удалось проверить обновление: сервер вернул некорректный JSON"},
      {"null", "null", "warning", "Не удалось проверить обновление: нет ответа"},
      {"empty object", "{}", "warning", "Не удалось проверить обновление: нет ответа"},
      {"no version", R"({"notes": "x"})", "warning", "Сервер вернул данные без поля «version»."},
      {"a list", "[1,2]", "warning", "Не удалось проверить обновление: сервер вернул данные неожиданного вида"},
      {"notes a number", R"({"version": "1.12", "notes": 5})", "warning",
       "Не удалось проверить обновление: сервер вернул данные неожиданного вида (поле «notes» — не текст)"},
      {"equal", R"({"version": "1.11"})", "info", "У вас актуальная версия: 1.11"},
      {"1.10 as a number", R"({"version": 1.10, "download_url": "https://h/x"})", "info",
       "У вас актуальная версия: 1.11"},
      {"newer, no link", R"({"version": "1.11.1"})", "info",
       "Доступна новая версия программы: 1.11.1\nТекущая версия: 1.11\n\nВ version.json не указана"},
      {"newer, no digest", R"({"version": "1.11-rc", "download_url": "https://h/x"})", "info",
       "Доступна новая версия программы: 1.11-rc\nТекущая версия: 1.11\n\nПодлинность обновления"},
      {"newer, verifiable",
       R"({"version": "1.12", "download_url": "https://h/x", "notes": "Новое", "sha256": ")" + DIGEST + "\"}",
       "ask",
       "Доступна новая версия программы: 1.12\nТекущая версия: 1.11\n\nНовое\n\nСкачать и установить "
       "обновление сейчас?"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A path of its own for each case (/u0, /u1 and so on) keeps the 404 case from meeting a body
    // served for another.
    const std::string path = "/u" + std::to_string(n++) + "/version.json";
    if (!c.body.empty()) site_.serve(path, c.body, "application/json");
    host_.prompts_rec.boxes.clear();
    // check waits until at least two statuses are recorded; leftovers from the previous case would
    // end that wait at once.
    host_.statuses.clear();
    // The blanks and the tab test trimming: the address must work and be saved without them. A
    // failed ASSERT inside check leaves only check, so the lines below still run.
    check("  " + site_.url(path) + " \t");

    EXPECT_EQ(settings_->get_text("update_url"), site_.url(path)) << "saved trimmed";
    EXPECT_EQ(host_.status_texts(), QStringList({"Проверка обновления программы...", "Готов"}));
    // ASSERT rather than EXPECT, because boxes[0] is read right after it.
    ASSERT_EQ(host_.prompts_rec.boxes.size(), 1u);
    EXPECT_EQ(host_.prompts_rec.boxes[0].kind, c.kind);
    EXPECT_EQ(host_.prompts_rec.boxes[0].title, TITLE);
    EXPECT_EQ(host_.prompts_rec.boxes[0].parent, host_.window.get());
    EXPECT_TRUE(host_.prompts_rec.boxes[0].text.startsWith(c.text)) << host_.prompts_rec.boxes[0].text.toStdString();
  }
  // "No" to the offer downloads nothing.
  EXPECT_EQ(site_.hits("/h/x"), 0u);
  for (const auto& r : site_.requests()) {
    auto ua = r.headers.find("User-Agent");
    ASSERT_NE(ua, r.headers.end());
    EXPECT_EQ(ua->second, "Mozilla/5.0");
  }
}

TEST_F(ManifestCheck, AddressesRefusedWithoutARequest) {
  struct Case {
    std::string url;
    QString text;
  };
  // The third address points at the running site_, so a request made by mistake would appear in
  // its log. It is refused for the example.com in its path, which shows that the host alone does
  // not decide.
  const Case cases[] = {
      {kDefaultUpdateUrl, placeholder_text()},
      {"   ", placeholder_text()},
      {site_.url("/example.com/version.json"), placeholder_text()},
      {"ftp://127.0.0.1/version.json", "Не удалось проверить обновление: URL должен начинаться с http:// или https://"},
  };
  for (const auto& c : cases) {
    host_.prompts_rec.boxes.clear();
    host_.statuses.clear();
    check(c.url);
    ASSERT_EQ(host_.prompts_rec.boxes.size(), 1u) << c.url;
    EXPECT_EQ(host_.prompts_rec.boxes[0].kind, "warning");
    EXPECT_EQ(host_.prompts_rec.boxes[0].text, c.text);
  }
  EXPECT_TRUE(site_.requests().empty());
  // A refused address is saved all the same: this is the one from the last case.
  EXPECT_EQ(settings_->get_text("update_url"), "ftp://127.0.0.1/version.json");
}

TEST_F(ManifestCheck, SchemeInCapitalsIsFetched) {
  site_.serve("/v.json", R"({"version": "1.11"})", "application/json");
  std::string url = site_.url("/v.json");
  // Replaces the five letters of "https" and leaves the host, port and path as they were.
  url.replace(0, 5, "HTTPS");
  check(url);
  ASSERT_EQ(host_.prompts_rec.boxes.size(), 1u);
  EXPECT_EQ(host_.prompts_rec.boxes[0].text, "У вас актуальная версия: 1.11");
}

TEST_F(ManifestCheck, ManifestThatLeftHttpsIsNotTrusted) {
  // Over plain http the digest could be rewritten along with the file, so
  // neither a plain address nor a redirect down to one may lead to an install.
  HttpsStandin plain(HttpsStandin::Tls::Off);
  // The digest is well formed and the download link is HTTPS, so the transport of the manifest
  // itself is the one thing that can rule out the offer.
  const std::string body =
      R"({"version": "1.12", "download_url": "https://127.0.0.1:9/x", "sha256": ")" + DIGEST + "\"}";
  plain.serve("/v.json", body, "application/json");
  site_.redirect("/down", plain.url("/v.json"));
  for (const std::string& url : {plain.url("/v.json"), site_.url("/down")}) {
    host_.prompts_rec.boxes.clear();
    host_.statuses.clear();
    check(url);
    ASSERT_EQ(host_.prompts_rec.boxes.size(), 1u) << url;
    EXPECT_EQ(host_.prompts_rec.boxes[0].kind, "info") << url;
    EXPECT_TRUE(host_.prompts_rec.boxes[0].text.contains("Подлинность обновления невозможно проверить")) << url;
  }
  // One hit is the direct request, the other came through the redirect. So the redirect was
  // followed, and the missing offer is not the result of a failed fetch.
  EXPECT_EQ(plain.hits("/v.json"), 2u);
}

TEST_F(ManifestCheck, UntrustedCertificateIsAFailure) {
  HttpsStandin foreign(HttpsStandin::Tls::On, TestPki::foreign());
  // A valid, newer manifest: had the certificate been accepted, the box would be an "info" one and
  // not a warning.
  foreign.serve("/v.json", R"({"version": "1.12"})", "application/json");
  check(foreign.url("/v.json"));
  ASSERT_EQ(host_.prompts_rec.boxes.size(), 1u);
  EXPECT_EQ(host_.prompts_rec.boxes[0].kind, "warning");
  EXPECT_TRUE(host_.prompts_rec.boxes[0].text.startsWith("Не удалось проверить обновление: ")) << host_.prompts_rec.boxes[0].text.toStdString();
  // The connection fails in the TLS handshake, before any HTTP request is sent.
  EXPECT_EQ(foreign.hits("/v.json"), 0u);
}

TEST_F(ManifestCheck, StartUpCheckSpeaksOnlyOfANewerVersion) {
  struct Case {
    std::string body;
    bool speaks;
  };
  // The case with "error" has a newer version as well, and the error wins. The list holds a newer
  // version too, but not as an object's field, so it stays silent.
  const Case cases[] = {
      {"", false},  // 404
      {"not json", false},
      {"{}", false},
      {R"({"version": "1.11"})", false},
      {R"({"version": "1.99", "error": "x"})", false},
      {R"(["1.99"])", false},
      {R"({"version": "1.12"})", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/b" + std::to_string(n++);
    if (!c.body.empty()) site_.serve(path, c.body, "application/json");
    // checkUpdatesBackground has no address parameter, so the setting must be in place before the
    // call.
    settings_->set("update_url", site_.url(path));
    host_.prompts_rec.boxes.clear();
    host_.statuses.clear();
    updater().checkUpdatesBackground();
    // Silence proves something only once the worker has finished and its posted events have been
    // delivered; checked earlier, the lists could be empty just because nothing had arrived yet.
    wait_for_workers(std::chrono::seconds(10));
    QCoreApplication::sendPostedEvents();  // what the worker handed to the window
    if (!c.speaks) {
      EXPECT_TRUE(host_.prompts_rec.boxes.empty()) << c.body;
      EXPECT_TRUE(host_.statuses.empty()) << c.body;
      continue;
    }
    ASSERT_EQ(host_.prompts_rec.boxes.size(), 1u);
    EXPECT_EQ(host_.prompts_rec.boxes[0].kind, "info");
    EXPECT_TRUE(host_.prompts_rec.boxes[0].text.startsWith("Доступна новая версия программы: 1.12"));
    // Unlike the check on request, the start-up check shows no "checking" status first, even when
    // it has something to say.
    EXPECT_EQ(host_.status_texts(), QStringList({"Готов"}));
  }
  // The built-in default stays silent too.
  settings_->set("update_url", kDefaultUpdateUrl);
  host_.prompts_rec.boxes.clear();
  updater().checkUpdatesBackground();
  wait_for_workers(std::chrono::seconds(10));
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(host_.prompts_rec.boxes.empty());
}

}  // namespace

namespace {

TEST_F(ManifestCheck, SilentServerTimesOut) {
  // Must be set before check, which builds the updater from config_. At 300 ms against a 5 s
  // stall, the timeout comes well before the answer.
  config_.update_manifest_timeout_ms = 300;
  site_.stall_before_headers("/slow", std::chrono::seconds(5), R"({"version": "1.12"})");
  check(site_.url("/slow"));
  ASSERT_EQ(host_.prompts_rec.boxes.size(), 1u);
  EXPECT_EQ(host_.prompts_rec.boxes[0].kind, "warning");
  EXPECT_TRUE(host_.prompts_rec.boxes[0].text.startsWith("Не удалось проверить обновление: ")) << host_.prompts_rec.boxes[0].text.toStdString();
  // The stalled body names 1.12, so its absence shows that the late answer was not used.
  EXPECT_FALSE(host_.prompts_rec.boxes[0].text.contains("1.12"));
}

}  // namespace
