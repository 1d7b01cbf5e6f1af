// The online check: its pure parts as tables, and whole runs against CDN
// stand-ins over real TLS (directory, health checks, code check).
#include <gtest/gtest.h>

#include <atomic>

#include "code_check/online_check.h"
#include "https_standin.h"
#include "ssh_standin.h"
#include "test_util.h"

using namespace tavrix;
using namespace std::chrono_literals;
using tavrix::test::HttpsStandin;
using tavrix::test::SilentHttpsListener;

namespace {

// Holds letters outside ASCII, so the header comparisons below also show that the token's UTF-8
// bytes arrive unchanged.
const std::string kToken = "t0ken-Ключ";

// --- pure parts ------------------------------------------------------------------

TEST(OnlineCheckPure, CodeDocument) {
  struct Case {
    std::string code, document;
  } cases[] = {
      {"0104600439931256215Fk5Jm", R"({"codes": ["0104600439931256215Fk5Jm"]})"},
      // group separators become the six characters \u001d, written doubled in JSON
      {"010460043993125621\x1d" "93abcd\x1d" "1", R"({"codes": ["010460043993125621\\u001d93abcd\\u001d1"]})"},
      {"a\"b\\c", R"({"codes": ["a\"b\\c"]})"},
      {"Код\t😀", R"({"codes": ["\u041a\u043e\u0434\t\ud83d\ude00"]})"},
      {"\x01\x7f", R"({"codes": ["\u0001\u007f"]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(code_document(c.code), c.document) << c.code;
}

TEST(OnlineCheckPure, DirectoryAnswer) {
  using Hosts = std::optional<std::vector<std::string>>;
  // An empty list and nullopt are different answers: a zero code without hosts is a valid but
  // empty directory. The code has to be a number equal to zero, so 0.0 passes while the string "0"
  // and a missing code do not. One entry without a host voids the whole list, including the good
  // entry before it.
  struct Case {
    const char* json;
    Hosts hosts;
  } cases[] = {
      {R"({"code": 0, "hosts": [{"host": "https://a"}, {"host": "https://b/x", "avgTimeMs": 3}]})",
       std::vector<std::string>{"https://a", "https://b/x"}},
      {R"({"code": 0.0, "hosts": []})", std::vector<std::string>{}},
      {R"({"code": 0})", std::vector<std::string>{}},
      {R"({"code": 1, "hosts": [{"host": "https://a"}]})", std::nullopt},
      {R"({"hosts": [{"host": "https://a"}]})", std::nullopt},
      {R"({"code": "0", "hosts": [{"host": "https://a"}]})", std::nullopt},
      {R"({"code": 0, "hosts": [{"host": "https://a"}, {"name": "b"}]})", std::nullopt},
      {R"({"code": 0, "hosts": "https://a"})", std::nullopt},
      {R"([{"host": "https://a"}])", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hosts_from_directory(Json::parse(c.json)), c.hosts) << c.json;
}

TEST(OnlineCheckPure, HostsAreUsedOverHttpsOnly) {
  using H = std::optional<std::string>;
  struct Case {
    const char* entry;
    H base;
  } cases[] = {
      {"https://cdn1.example", H("https://cdn1.example")},
      {"HTTPS://cdn1.example/x", H("HTTPS://cdn1.example/x")},
      {"cdn1.example", H("https://cdn1.example")},
      {"cdn1.example:8443/api", H("https://cdn1.example:8443/api")},
      {"http://cdn1.example", std::nullopt},
      {"HTTP://cdn1.example", std::nullopt},
      {"ftp://cdn1.example", std::nullopt},
      {"httpss://cdn1.example", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(https_host(c.entry), c.base) << c.entry;
}

TEST(OnlineCheckPure, FastestHostWinsAndTheEarlierOfEqualOnes) {
  using L = std::optional<double>;
  // nullopt stands for a host that gave no usable answer. A latency of 0.0 is a real measurement
  // and must not be confused with that.
  struct Case {
    std::vector<L> latencies;
    std::optional<std::string> chosen;
  } cases[] = {
      {{L(30), L(10.5), L(20)}, "h1"},
      {{L(10), L(10)}, "h0"},
      {{std::nullopt, L(99)}, "h1"},
      {{std::nullopt, std::nullopt}, std::nullopt},
      {{}, std::nullopt},
      {{L(0.0), L(0.0)}, "h0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> hosts;
    // The names carry the index, so the probe below can find its latency again: "h1" without its
    // first letter is 1, which picks the second entry.
    for (size_t i = 0; i < c.latencies.size(); ++i) hosts.push_back("h" + std::to_string(i));
    std::vector<std::string> asked;
    const auto got = select_fastest(hosts, [&](const std::string& h) {
      asked.push_back(h);
      return c.latencies[std::stoul(h.substr(1))];
    });
    EXPECT_EQ(got, c.chosen);
    EXPECT_EQ(asked, hosts) << "every host is probed, in list order";
  }
}

TEST(OnlineCheckPure, ResultText) {
  const std::string head = "\n=== Результат онлайн-проверки ===\n";
  // An error key wins even when the code is 0. Without one, a code that is missing, false or not
  // zero prints the description, or Unknown if that is absent. The ogvs line depends on isBlocked
  // being truthy, so 1 is enough and is printed as 1. A non-string inside ogvs ends the text right
  // after the isBlocked line, without the closing rule.
  struct Case {
    const char* json;
    std::string lines;
  } cases[] = {
      {R"({"error": "HTTP 202"})", "Ошибка: HTTP 202\n"},
      {R"({"error": {"msg": "нет"}, "code": 0})", "Ошибка: {'msg': 'нет'}\n"},
      {R"({"code": 5, "description": "Неверный токен"})", "Ошибка: Неверный токен\n"},
      {R"({"code": 5, "description": null})", "Ошибка: None\n"},
      {R"({"codes": []})", "Ошибка: Unknown\n"},
      {R"({"code": false})", "Ошибка: Unknown\n"},
      {R"({"code": 0, "codes": []})", "Нет данных о кодах\n"},
      {R"({"code": 0})", "Нет данных о кодах\n"},
      {R"({"code": 0, "codes": {}})", "Нет данных о кодах\n"},
      {R"({"code": 0, "codes": [{}]})",
       "КИ: \n  found: False\n  verified: False\n  utilised: False\n  realizable: False\n"
       "  isBlocked: False\n  sold: False\n  gtin: \n  expireDate: \n  groupIds: []\n"
       "  packageType: \n  reqId: \n  reqTimestamp: \n----------------------------------------\n"},
      {R"({"code": 0, "codes": [{"cis": "0104600439931256215Fk5Jm", "found": true, "verified": true,
           "utilised": true, "realizable": false, "isBlocked": true, "ogvs": ["FNS", "RAR"],
           "sold": false, "gtin": "04600439931256", "expireDate": "2027-01-01T00:00:00.000Z",
           "mrp": 12345, "smp": null, "groupIds": [1, 3], "packageType": "UNIT",
           "reqId": "a-b", "reqTimestamp": 1700000000000}]})",
       "КИ: 0104600439931256215Fk5Jm\n  found: True\n  verified: True\n  utilised: True\n"
       "  realizable: False\n  isBlocked: True\n    ogvs: FNS, RAR\n  sold: False\n"
       "  gtin: 04600439931256\n  expireDate: 2027-01-01T00:00:00.000Z\n  mrp: 12345 коп.\n"
       "  smp: None коп.\n  groupIds: [1, 3]\n  packageType: UNIT\n  reqId: a-b\n"
       "  reqTimestamp: 1700000000000\n----------------------------------------\n"},
      // blocked without ogvs: the line with nothing after the blank
      {R"({"code": 0, "codes": [{"cis": "x", "isBlocked": 1}, {"cis": "y", "mrp": null}]})",
       "КИ: x\n  found: False\n  verified: False\n  utilised: False\n  realizable: False\n"
       "  isBlocked: 1\n    ogvs: \n  sold: False\n  gtin: \n  expireDate: \n  groupIds: []\n"
       "  packageType: \n  reqId: \n  reqTimestamp: \n----------------------------------------\n"
       "КИ: y\n  found: False\n  verified: False\n  utilised: False\n  realizable: False\n"
       "  isBlocked: False\n  sold: False\n  gtin: \n  expireDate: \n  mrp: None коп.\n  groupIds: []\n"
       "  packageType: \n  reqId: \n  reqTimestamp: \n----------------------------------------\n"},
      // parts of unexpected kinds end the block where they stand
      {R"({"code": 0, "codes": [{"cis": "x", "isBlocked": true, "ogvs": [1]}]})",
       "КИ: x\n  found: False\n  verified: False\n  utilised: False\n  realizable: False\n"
       "  isBlocked: True\n"},
      {R"({"code": 0, "codes": [{"cis": "x"}, 7]})",
       "КИ: x\n  found: False\n  verified: False\n  utilised: False\n  realizable: False\n"
       "  isBlocked: False\n  sold: False\n  gtin: \n  expireDate: \n  groupIds: []\n"
       "  packageType: \n  reqId: \n  reqTimestamp: \n----------------------------------------\n"},
      {R"({"code": 0, "codes": "abc"})", ""},
      {R"([1, 2])", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(online_result_text(Json::parse(c.json)), head + c.lines) << c.json;
}

// --- against the stand-ins -------------------------------------------------------------

// A CDN host whose health check answers `status` after `delay`, and whose
// code check answers `check_body` with `check_status`.
struct Host {
  explicit Host(int status = 200, std::chrono::milliseconds delay = 0ms, std::string check_body = R"({"code": 0, "codes": []})",
                int check_status = 200) {
    // The handler keeps `this`, so a Host must stay where it was built; the tests hold them as
    // locals and do not copy or move them.
    site.get(kCdnHealthPath, [this, status, delay](const httplib::Request&, httplib::Response& res) {
      if (delay > 0ms) site.wait_or_stop(delay);
      res.status = status;
      // A 204 response carries no body by definition, so only the other statuses get one.
      if (status != 204) res.set_content(R"({"code": 0})", "application/json");
    });
    site.post(kCdnCheckPath, [check_body, check_status](const httplib::Request&, httplib::Response& res) {
      res.status = check_status;
      res.set_content(check_body, "application/json");
    });
  }
  std::string base() const { return site.base_url(); }
  HttpsStandin site;
};

// Gives the shape hosts_from_directory accepts: for one host "a" the answer is
// {"code":0,"hosts":[{"host":"a"}]}. Entries are not checked, so tests can list broken addresses
// too.
std::string directory_of(const std::vector<std::string>& hosts) {
  Json list = Json::array();
  for (const auto& h : hosts) list.push_back({{"host", h}});
  return Json{{"code", 0}, {"hosts", list}}.dump();
}

struct Cdn {
  Cdn() {
    config.cdn_directory_host = directory.base_url();
    config.ca_bundle = directory.ca_bundle();
    config.cdn_health_timeout_ms = 2000;
  }
  void set_directory(const std::string& body, int status = 200) {
    directory.serve(kCdnInfoPath, body, "application/json", status);
  }
  // The texts of a whole run, each display block as it would be appended.
  std::vector<std::string> run(const std::string& code) {
    std::vector<std::string> out;
    // Plain messages and results arrive through separate callbacks but are gathered in one list in
    // the order of the calls. A successful run therefore gives the chosen host at index 0 and the
    // formatted result at index 1. The callbacks refer to a local, which relies on run finishing
    // them before it returns.
    OnlineCheck(config).run(
        kToken, code, [&](const std::string& t) { out.push_back(t); },
        [&](const Json& r) { out.push_back(online_result_text(r)); });
    return out;
  }
  HttpsStandin directory;
  Config config;
};

TEST(OnlineCheck, PicksTheFastestHealthyHostAndPrintsItsAnswer) {
  const std::string answer = R"({"code": 0, "codes": [{"cis": "0104600439931256215Fk5Jm", "found": true, "mrp": 12345}]})";
  Host slow(200, 400ms, answer), fast(200, 0ms, answer), no_content(204), broken(503);
  SilentHttpsListener silent;
  Cdn cdn;
  // Above the slow host's 400 ms, so that one still counts as healthy and loses on latency alone,
  // yet short enough that the silent listener does not hold up the test for long.
  cdn.config.cdn_health_timeout_ms = 700;
  const std::string closed = "https://127.0.0.1:" + std::to_string(tavrix::test::unused_loopback_port());
  // The fast host stands last, behind each kind of failing entry, so neither list order nor an
  // early failure can explain its being chosen.
  cdn.set_directory(directory_of({slow.base(), no_content.base(), broken.base(), "https://127.0.0.1:" + std::to_string(silent.port()),
                                  closed, "not a url", fast.base()}));

  const auto out = cdn.run("0104600439931256215Fk5Jm\x1d" "93dGVz");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "Выбрана площадка: " + fast.base() + "\n");
  EXPECT_EQ(out[1],
            "\n=== Результат онлайн-проверки ===\nКИ: 0104600439931256215Fk5Jm\n  found: True\n"
            "  verified: False\n  utilised: False\n  realizable: False\n  isBlocked: False\n  sold: False\n"
            "  gtin: \n  expireDate: \n  mrp: 12345 коп.\n  groupIds: []\n  packageType: \n  reqId: \n"
            "  reqTimestamp: \n----------------------------------------\n");

  const auto dir_reqs = cdn.directory.requests();
  ASSERT_EQ(dir_reqs.size(), 1u);
  EXPECT_EQ(dir_reqs[0].method, "GET");
  EXPECT_EQ(dir_reqs[0].headers.find("X-API-KEY")->second, kToken);
  EXPECT_EQ(dir_reqs[0].headers.find("Content-Type")->second, "application/json");

  for (Host* h : {&slow, &no_content, &broken, &fast}) {
    ASSERT_EQ(h->site.hits(kCdnHealthPath), 1u);
    // The health check comes before any code check, so the first recorded request is the probe
    // even on the host that was chosen.
    const auto r = h->site.requests()[0];
    EXPECT_EQ(r.headers.find("X-API-KEY")->second, kToken);
    EXPECT_EQ(r.headers.find("Connection")->second, "close");
  }
  EXPECT_EQ(slow.site.hits(kCdnCheckPath), 0u);
  ASSERT_EQ(fast.site.hits(kCdnCheckPath), 1u);
  // The last request on the chosen host is the code check, since its probe was recorded earlier.
  const auto check = fast.site.requests().back();
  EXPECT_EQ(check.method, "POST");
  EXPECT_EQ(check.headers.find("X-API-KEY")->second, kToken);
  EXPECT_EQ(check.headers.find("Content-Type")->second, "application/json; charset=utf-8");
  // The separator byte in the scanned code arrives as the doubled escape that code_document
  // produces.
  EXPECT_EQ(check.body, R"({"codes": ["0104600439931256215Fk5Jm\\u001d93dGVz"]})");
}

TEST(OnlineCheck, SlowerHostListedFirstLosesToAFasterOne) {
  // The 300 ms gap is wide compared with local round trips, so ordinary jitter should not reverse
  // the order.
  Host first(200, 300ms), second(200, 0ms);
  Cdn cdn;
  cdn.set_directory(directory_of({first.base(), second.base()}));
  const auto out = cdn.run("x");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], "Выбрана площадка: " + second.base() + "\n");
  // ...and the earlier one stays when it is the faster.
  Host quick(200, 0ms), late(200, 300ms);
  Cdn again;
  again.set_directory(directory_of({quick.base(), late.base()}));
  EXPECT_EQ(again.run("x")[0], "Выбрана площадка: " + quick.base() + "\n");
}

TEST(OnlineCheck, DirectoryFailuresGiveNoHostList) {
  const std::string no_hosts = "Ошибка: не удалось получить список CDN-площадок\n";
  Host up;
  // HOST is replaced below by the address of a running, healthy host. A run that wrongly accepted
  // one of these answers would therefore find it and print something other than the one expected
  // message.
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {R"({"code": 0, "hosts": []})", 200},
      {R"({"code": 0})", 200},
      {R"({"code": 401, "hosts": [{"host": "HOST"}]})", 200},
      {R"({"hosts": [{"host": "HOST"}]})", 200},
      {R"({"code": 0, "hosts": [{"host": "HOST"}, {}]})", 200},
      {R"({"code": 0, "hosts": [{"host": "HOST"}]})", 500},
      {R"({"code": 0, "hosts": [{"host": "HOST"}]})", 401},
      {"<html>gateway</html>", 200},
      {"{\"code\": 0, \"hosts\": [{\"host\": \"\xff\"}]}", 200},
      {"", 200},
  };
  for (const Case& c : cases) {
    Cdn cdn;
    std::string body = c.body;
    // Replacing the first match is enough, as no row contains the marker twice.
    if (auto at = body.find("HOST"); at != std::string::npos) body.replace(at, 4, up.base());
    cdn.set_directory(body, c.status);
    EXPECT_EQ(cdn.run("x"), std::vector<std::string>{no_hosts}) << c.status << " " << c.body;
  }
  // The healthy host was named in several of the answers, so zero probes show that those lists
  // were discarded before any host was contacted.
  EXPECT_EQ(up.site.hits(kCdnHealthPath), 0u);

  // No directory at all: refused, and a listener that never completes TLS.
  Cdn refused;
  refused.config.cdn_directory_host = "https://127.0.0.1:" + std::to_string(tavrix::test::unused_loopback_port());
  EXPECT_EQ(refused.run("x"), std::vector<std::string>{no_hosts});
  SilentHttpsListener silent;
  Cdn stalled;
  stalled.config.cdn_directory_host = "https://127.0.0.1:" + std::to_string(silent.port());
  // The listener accepts the connection but does not finish the handshake, so this limit is what
  // ends the attempt.
  stalled.config.cdn_info_timeout_ms = 300;
  EXPECT_EQ(stalled.run("x"), std::vector<std::string>{no_hosts});
}

TEST(OnlineCheck, TheTokenTravelsOverHttpsOnly) {
  // A plain-HTTP twin that would answer everything at once: it must never
  // see a request, whether listed or reached through a redirect.
  HttpsStandin twin(HttpsStandin::Tls::Off);
  twin.get(kCdnHealthPath, [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  twin.post(kCdnCheckPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"code": 0, "codes": [{"cis": "с подменой"}]})", "application/json");
  });
  // Clients commonly turn a redirected POST into a GET for 301, 302 and 303. The twin answers both
  // methods, so a redirect that was followed would give a plausible result and leave a recorded
  // request.
  twin.get(kCdnCheckPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"code": 0, "codes": [{"cis": "с подменой"}]})", "application/json");
  });
  // The twin would also serve a well-formed directory that lists itself, so the last part below
  // cannot pass merely because the answer was unusable.
  twin.serve(kCdnInfoPath, directory_of({twin.base_url()}), "application/json");

  HttpsStandin bouncing;  // its health check redirects to the twin
  bouncing.redirect(kCdnHealthPath, twin.url(kCdnHealthPath));
  // Listed without a scheme; its code check redirects to the twin.
  HttpsStandin secure;
  secure.serve(kCdnHealthPath, "{}", "application/json");
  // Written by the test's thread and read by the server's handler thread, hence atomic.
  std::atomic<int> redirect_status{0};
  secure.post(kCdnCheckPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(twin.url(kCdnCheckPath), redirect_status.load());
  });
  for (int status : {301, 302, 303, 307, 308}) {
    redirect_status = status;
    Cdn cdn;
    const std::string bare = secure.base_url().substr(std::string("https://").size());
    // The first entry is dropped for its scheme and the second fails its health check on the
    // redirect, which leaves the bare one to be chosen each time.
    cdn.set_directory(directory_of({twin.base_url(), bouncing.base_url(), bare}));
    const auto out = cdn.run("x");
    ASSERT_EQ(out.size(), 2u) << status;
    EXPECT_EQ(out[0], "Выбрана площадка: " + secure.base_url() + "\n");
    // rfind with position 0 can match only at the very start, so this tests a prefix. The text
    // begins with the error itself and no result heading, because a refused redirect is reported
    // as a plain message.
    EXPECT_EQ(out[1].rfind("Ошибка: ", 0), 0u) << out[1];
    EXPECT_NE(out[1].find(twin.url(kCdnCheckPath)), std::string::npos) << out[1];
  }
  // One probe for each of the five statuses: the redirecting host really was tried and not just
  // skipped.
  EXPECT_EQ(bouncing.hits(kCdnHealthPath), 5u);

  // The directory itself redirected to plain HTTP gives no host list.
  Cdn cdn;
  cdn.directory.redirect(kCdnInfoPath, twin.url(kCdnInfoPath));
  EXPECT_EQ(cdn.run("x"), std::vector<std::string>{"Ошибка: не удалось получить список CDN-площадок\n"});
  EXPECT_EQ(twin.requests().size(), 0u) << "nothing ever reached the plain-HTTP twin";
}

// The token goes only to the host it was meant for: a redirect within that
// host is followed (a 307 keeps the POST and its body), one to another https
// server is refused and that server sees nothing.
TEST(OnlineCheck, RedirectsStayOnTheHostThatGotTheToken) {
  const std::string answer = R"({"code": 0, "codes": [{"cis": "0104600439931256215Fk5Jm", "found": true}]})";
  // Complete enough to pass for a real host under either method, so only the refusal keeps the
  // runs below from ending in a normal result.
  HttpsStandin other;
  other.serve(kCdnHealthPath, "{}", "application/json");
  other.post(kCdnCheckPath, [&](const httplib::Request&, httplib::Response& res) { res.set_content(answer, "application/json"); });
  other.get(kCdnCheckPath, [&](const httplib::Request&, httplib::Response& res) { res.set_content(answer, "application/json"); });

  HttpsStandin host;
  // The probe is redirected too, and the host can be chosen only if that move within the same
  // server is followed.
  host.redirect(kCdnHealthPath, host.url("/health-moved"), 302);
  host.serve("/health-moved", "{}", "application/json");
  host.post(kCdnCheckPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(host.url("/check-moved"), 307);
  });
  host.post("/check-moved", [&](const httplib::Request&, httplib::Response& res) { res.set_content(answer, "application/json"); });
  Cdn cdn;
  cdn.set_directory(directory_of({host.base_url()}));
  auto out = cdn.run("0104600439931256215Fk5Jm");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "Выбрана площадка: " + host.base_url() + "\n");
  EXPECT_NE(out[1].find("КИ: 0104600439931256215Fk5Jm\n  found: True"), std::string::npos) << out[1];
  // Without this flag the loop would pass even if the moved path had not been requested at all.
  bool moved_seen = false;
  for (const auto& r : host.requests())
    if (r.path == "/check-moved") {
      moved_seen = true;
      EXPECT_EQ(r.method, "POST");
      EXPECT_NE(r.body.find("0104600439931256215Fk5Jm"), std::string::npos);
      EXPECT_EQ(r.headers.find("X-API-KEY")->second, kToken);
    }
  EXPECT_TRUE(moved_seen);

  // The same host now sends the check elsewhere, whatever the status.
  for (int status : {301, 302, 303, 307, 308}) {
    HttpsStandin bouncing;
    bouncing.serve(kCdnHealthPath, "{}", "application/json");
    bouncing.post(kCdnCheckPath, [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(other.url(kCdnCheckPath), status);
    });
    Cdn elsewhere;
    elsewhere.set_directory(directory_of({bouncing.base_url()}));
    out = elsewhere.run("x");
    ASSERT_EQ(out.size(), 2u) << status;
    // The whole text is compared: both servers use https, so the reason given is the other server
    // and not the scheme, and the message names the refused target.
    EXPECT_EQ(out[1], "Ошибка: перенаправление на другой сервер отклонено: " + other.url(kCdnCheckPath) + "\n")
        << status;
  }
  EXPECT_EQ(other.requests().size(), 0u) << "the other server never saw the token";
}

TEST(OnlineCheck, HealthCheckEndsWithTheHeaders) {
  // The status line and headers come at once, the body never (in time).
  HttpsStandin stalling;
  // With a limit of 1 s and a body held back for 5 s, a probe that read the body would run out of
  // time and the host would count as unavailable.
  stalling.stall_mid_body(kCdnHealthPath, "", 5000ms);
  stalling.post(kCdnCheckPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"code": 0, "codes": []})", "application/json");
  });
  Cdn cdn;
  cdn.config.cdn_health_timeout_ms = 1000;
  cdn.set_directory(directory_of({stalling.base_url()}));
  const auto t0 = std::chrono::steady_clock::now();
  const auto out = cdn.run("x");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], "Выбрана площадка: " + stalling.base_url() + "\n");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms) << "no wait for the body";
}

TEST(OnlineCheck, NoHealthyHost) {
  // Three separate reasons to be rejected: a 204 is not healthy although it is a success status, a
  // 500 is an error, and the third would answer 200 but only after 1.5 s against a limit of 300
  // ms.
  Host no_content(204), failing(500), slow(200, 1500ms);
  Cdn cdn;
  cdn.config.cdn_health_timeout_ms = 300;
  cdn.set_directory(directory_of({no_content.base(), failing.base(), slow.base()}));
  EXPECT_EQ(cdn.run("x"), std::vector<std::string>{"Ошибка: ни одна площадка не доступна\n"});
  // A rejected host must not receive the code either, so the sum over all three has to be zero.
  EXPECT_EQ(no_content.site.hits(kCdnCheckPath) + failing.site.hits(kCdnCheckPath) + slow.site.hits(kCdnCheckPath), 0u);
}

TEST(OnlineCheck, CodeCheckAnswersAndFailures) {
  const std::string head = "\n=== Результат онлайн-проверки ===\n";
  {
    // The body is a valid answer with a code in it, yet status 202 alone decides: the result
    // becomes an error document. It comes through the result callback and so carries the heading.
    Host h(200, 0ms, R"({"code": 0, "codes": [{"cis": "x"}]})", 202);
    Cdn cdn;
    cdn.set_directory(directory_of({h.base()}));
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the commas inside the braces.
    EXPECT_EQ(cdn.run("x"), (std::vector<std::string>{"Выбрана площадка: " + h.base() + "\n",
                                                      head + "Ошибка: HTTP 202\n"}));
  }
  {
    Host h(200, 0ms, R"({"code": 0})", 500);
    Cdn cdn;
    cdn.set_directory(directory_of({h.base()}));
    const auto out = cdn.run("x");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].rfind("Ошибка: ", 0), 0u) << out[1];
    EXPECT_NE(out[1].find("500"), std::string::npos) << out[1];
    // A 500 is reported as a plain message, not as a result, so the heading that the 202 above
    // does get must be absent here.
    EXPECT_EQ(out[1].find("=== "), std::string::npos);
  }
  // One body is not JSON at all; the other looks like JSON but holds the byte fe, which is not
  // valid UTF-8. Both have to end as an error message, not as an exception leaving run.
  for (const std::string& bad : {std::string("not json"), std::string("{\"cis\": \"\xfe\"}")}) {
    Host h(200, 0ms, bad);
    Cdn cdn;
    cdn.set_directory(directory_of({h.base()}));
    const auto out = cdn.run("x");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].rfind("Ошибка: ", 0), 0u) << out[1];
    // Blocks are appended one after another, so even an error built from an exception's text has
    // to close its own line.
    EXPECT_EQ(out[1].back(), '\n');
  }
  {
    Host h(200, 0ms, R"({"code": 7, "description": "Токен недействителен"})");
    Cdn cdn;
    cdn.set_directory(directory_of({h.base()}));
    // A refusal by the service itself arrives with status 200 and a non-zero code. It counts as a
    // result, so it is printed under the heading with the service's own description.
    EXPECT_EQ(cdn.run("x")[1], head + "Ошибка: Токен недействителен\n");
  }
}

}  // namespace
