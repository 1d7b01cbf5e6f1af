// The HTTPS client against the real TLS stand-in: requests and answers,
// status failures, certificate refusal, redirects, both timeouts, streamed
// and head-only bodies, and many workers at once.
#include <gtest/gtest.h>

#include <thread>

#include "https_standin.h"
#include "platform/https_client.h"
#include "platform/text.h"
#include "test_util.h"
#include "wine_host.h"

using namespace tavrix;
using namespace std::chrono_literals;
using tavrix::test::HttpsStandin;
using tavrix::test::SilentHttpsListener;
using tavrix::test::TempDir;
using tavrix::test::TestPki;
using Clock = std::chrono::steady_clock;

namespace {

HttpRequest get(const std::string& url, std::chrono::milliseconds wait = 10s) {
  HttpRequest r;
  r.url = url;
  r.connect_timeout = 10s;
  r.wait_timeout = wait;
  return r;
}

// Uses the steady clock, so a change of the system time during a test cannot distort the result,
// and keeps fractions of a second.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

// The chain covers both forms of a redirect target: /a points to a bare path and /b to a full
// address. The reported address is the page that answered, not the one asked for.
TEST(HttpsClient, GetFollowsRedirectsAndReportsTheFinalUrl) {
  HttpsStandin site;
  site.redirect("/a", "/b", 301);
  site.redirect("/b", site.url("/dir/page.html"), 302);
  site.serve("/dir/page.html", "Версия 2.6.0", "text/html; charset=utf-8");
  HttpsClient client(site.ca_bundle());

  HttpRequest req = get(site.url("/a"));
  // Custom headers have to go out again on every hop, which is why they are looked up in each
  // recorded request below.
  req.headers = {{"User-Agent", "Mozilla/5.0"}, {"X-API-KEY", "t0ken"}};
  const HttpResponse r = client.fetch(req);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.body, "Версия 2.6.0");
  EXPECT_EQ(r.final_url, site.url("/dir/page.html"));
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_GT(r.headers_ms, 0.0);

  const auto reqs = site.requests();
  // One request for each of the two redirects and one for the page; more would mean a repeated
  // hop, fewer a skipped one.
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& rec : reqs) {
    EXPECT_EQ(rec.headers.find("User-Agent")->second, "Mozilla/5.0");
    EXPECT_EQ(rec.headers.find("X-API-KEY")->second, "t0ken");
  }
  // The host name in the certificate counts as well as the address.
  EXPECT_EQ(client.fetch(get("https://localhost:" + std::to_string(site.port()) + "/dir/page.html")).status, 200);
}

TEST(HttpsClient, PostSendsTheBodyAndOnlyTheGivenContentType) {
  HttpsStandin site;
  // Echoes the content type, a bar and the body, so a single comparison shows both what was sent
  // and what was not added.
  site.post("/codes/check", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "application/json");
  });
  HttpsClient client(site.ca_bundle());
  HttpRequest req = get(site.url("/codes/check"));
  req.method = "POST";
  req.body = R"({"codes":["0104600000000000"]})";
  req.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  EXPECT_EQ(client.fetch(req).body, "application/json; charset=utf-8|" + req.body);

  // The request object is reused, so method and body stay as they were. libcurl gives a POST a
  // form content type unless told otherwise; the empty text before the bar shows that none was
  // sent.
  req.headers.clear();  // no form type made up by the library
  EXPECT_EQ(client.fetch(req).body, "|" + req.body);
}

// All four ways to fetch must treat a bad status alike: throw, give the code and the reason, and
// hand no part of the error page to the caller.
TEST(HttpsClient, StatusOutsideTwoHundredsFailsWithCodeAndReasonAndNoBody) {
  HttpsStandin site;
  site.serve("/missing", "not here", "text/plain", 404);
  site.serve("/broken", "oops", "text/plain", 500);
  site.serve("/accepted", "later", "text/plain", 202);
  site.redirect("/moved", "/elsewhere", 302);
  HttpsClient client(site.ca_bundle());
  TempDir dir;

  // /moved appears twice because the outcome depends on the follow flag. Unfollowed, the 302 is
  // itself the failure; followed, the request ends at /elsewhere, which has no route and answers
  // 404.
  const struct {
    std::string path;
    bool follow;
    long code;
    std::string phrase;
  } cases[] = {
      {"/missing", true, 404, "404 Not Found"},
      {"/broken", true, 500, "500 Internal Server Error"},
      {"/moved", false, 302, "302 Found"},
      {"/moved", true, 404, "404 Not Found"},  // the final answer counts
  };
  for (const auto& c : cases) {
    HttpRequest req = get(site.url(c.path));
    req.follow_redirects = c.follow;
    bool sink_called = false;
    // The modes are fetch, fetch_stream, fetch_to_file and fetch_head, in that order. Every mode
    // must end in the catch block, since returning normally runs into ADD_FAILURE.
    for (int mode = 0; mode < 4; ++mode) {
      try {
        if (mode == 0) client.fetch(req);
        if (mode == 1) client.fetch_stream(req, [&](std::string_view) { sink_called = true; });
        if (mode == 2) client.fetch_to_file(req, dir / "download.new");
        if (mode == 3) client.fetch_head(req);
        ADD_FAILURE() << c.path << " mode " << mode << " did not fail";
      } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::Status);
        EXPECT_EQ(e.status(), c.code);
        EXPECT_NE(std::string(e.what()).find(c.phrase), std::string::npos) << e.what();
      }
    }
    // Checked after all the modes of a case: an error page must neither reach the sink nor be left
    // on disk, where it could pass for the downloaded file.
    EXPECT_FALSE(sink_called) << c.path;
    EXPECT_FALSE(std::filesystem::exists(dir / "download.new")) << c.path;
  }
  // Another success status is a success.
  EXPECT_EQ(client.fetch(get(site.url("/accepted"))).status, 202);
}

TEST(HttpsClient, RefusesCertificatesOutsideTheTrustedRoots) {
  // A server whose certificate comes from a second test CA. Its handshake is in order apart from
  // the issuer, so the issuer is what the refusal is about.
  HttpsStandin foreign(HttpsStandin::Tls::On, TestPki::foreign());
  foreign.serve("/", "secret page");
  HttpsStandin ours;
  ours.serve("/", "page");
  const HttpsClient trusts_ours(ours.ca_bundle());
  const HttpsClient system_roots;
  // Holds pointers to the two clients above. The loop also compares the pointer to tell which
  // client it has, so the entries must refer to those very objects.
  const std::pair<const HttpsClient*, std::string> refused[] = {
      {&trusts_ours, foreign.url("/")},  // signed by a CA not in the bundle
      {&system_roots, ours.url("/")},    // the test CA is no system root
  };
  for (const auto& [client, url] : refused) {
#ifdef _WIN32
    // Wine's Schannel leaves the check against the system's roots undone
    // (Windows' own makes it): there only the bundle's case can be shown.
    if (client == &system_roots && tavrix::test::under_wine()) continue;
#endif
    try {
      client->fetch(get(url));
      ADD_FAILURE() << url << " was accepted by the client that trusts "
                    << (client == &system_roots ? "the system's roots" : "the test CA only");
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpError::Kind::Tls) << e.what();
    }
  }
  // The refusal falls in the handshake, before any HTTP request is sent, so the foreign server
  // never sees a path or a header.
  EXPECT_EQ(foreign.hits("/"), 0u);
  // The counter-check: the client that refused the foreign server accepts its own, so the refusals
  // above do not come from a broken setup.
  EXPECT_EQ(trusts_ours.fetch(get(ours.url("/"))).body, "page");
}

// The first address is HTTPS and only the redirect leads to plain HTTP, so the client has to check
// the target of the hop and not just the address it was given.
TEST(HttpsClient, HttpsOnlyRedirectsRefuseAPlainHttpTarget) {
  HttpsStandin plain(HttpsStandin::Tls::Off);
  plain.serve("/file", "plain body");
  HttpsStandin site;
  site.redirect("/download", plain.url("/file"));
  HttpsClient client(site.ca_bundle());

  HttpRequest req = get(site.url("/download"));
  req.https_only_redirects = true;
  try {
    client.fetch(req);
    ADD_FAILURE() << "redirect to http followed";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::Redirect) << e.what();
    // The text must name the refused target, which the caller never supplied and could not
    // otherwise learn.
    EXPECT_NE(std::string(e.what()).find(plain.url("/file")), std::string::npos) << e.what();
  }
  // Has to stand before the second half of the test: the request with the flag off does reach this
  // server and raises the count.
  EXPECT_EQ(plain.hits("/file"), 0u);

  req.https_only_redirects = false;
  const HttpResponse r = client.fetch(req);
  EXPECT_EQ(r.body, "plain body");
  EXPECT_EQ(r.final_url, plain.url("/file"));
}

TEST(HttpsClient, ConnectTimeoutCoversTheTlsHandshake) {
  SilentHttpsListener silent;
  HttpsClient client(TestPki::standard().ca_cert.string());
  // The wait limit is 60 s and the connect limit 1 s. If the handshake were counted as waiting for
  // an answer, the call would last a minute and miss the 10 s bound below.
  HttpRequest req = get(silent.url("/"), 60s);
  req.connect_timeout = 1s;
  const auto t0 = Clock::now();
  try {
    client.fetch(req);
    ADD_FAILURE() << "silent listener answered";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::Timeout) << e.what();
  }
  EXPECT_LT(seconds_since(t0), 10.0);
}

// The wait limit bounds each silence and not the whole transfer. Two stalls must trip it, one
// before the headers and one in the middle of the body, while a slow but steady answer must not.
TEST(HttpsClient, WaitTimeoutIsPerWaitNotPerExchange) {
  HttpsStandin site;
  site.stall_before_headers("/stall-head", 60s);
  site.stall_mid_body("/stall-body", "first part ", 60s, "never");
  site.dribble("/slow", 7, 1000, 400ms);  // ~2.4 s in all, never 1 s quiet
  HttpsClient client(site.ca_bundle());

  for (const char* path : {"/stall-head", "/stall-body"}) {
    const auto t0 = Clock::now();
    try {
      client.fetch(get(site.url(path), 1s));
      ADD_FAILURE() << path << " did not time out";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpError::Kind::Timeout) << e.what();
      // The message gives the limit that was set, here 1 s, so the text has to be built from the
      // request.
      EXPECT_NE(std::string(e.what()).find("1 с"), std::string::npos) << e.what();
    }
    EXPECT_LT(seconds_since(t0), 10.0) << path;
  }
  // Seven pieces with six gaps of 400 ms take about 2.4 s, longer than the 1.5 s limit, but no
  // single gap comes near it. All 7 × 1000 bytes must arrive.
  const HttpResponse r = client.fetch(get(site.url("/slow"), 1500ms));
  EXPECT_EQ(r.body, std::string(7000, 'x'));
}

TEST(HttpsClient, StreamsToAFileAndHeadOnlyStopsBeforeTheBody) {
  std::string big;
  // Numbered lines make every stretch of the data different, so a lost, repeated or swapped piece
  // would show in the comparison, which a run of one letter would hide.
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + "\n";
  HttpsStandin site;
  site.serve("/big.bin", big, "application/octet-stream");
  site.serve("/empty", "", "text/plain");
  site.stall_mid_body("/health", "{}", 60s);
  HttpsClient client(site.ca_bundle());
  TempDir dir;

  const HttpResponse r = client.fetch_to_file(get(site.url("/big.bin")), dir / "tavrix.new");
  EXPECT_EQ(tavrix::test::slurp(dir / "tavrix.new"), big);
  // The body went to the file, so the response keeps only its size: body_bytes is the full count
  // while body stays empty.
  EXPECT_EQ(r.body_bytes, big.size());
  EXPECT_TRUE(r.body.empty());
  // An empty body still creates (and truncates) the file.
  client.fetch_to_file(get(site.url("/empty")), dir / "tavrix.new");
  EXPECT_TRUE(std::filesystem::exists(dir / "tavrix.new"));
  EXPECT_EQ(std::filesystem::file_size(dir / "tavrix.new"), 0u);

  // The health answer's body never ends; the head-only request does not wait for it.
  const auto t0 = Clock::now();
  // The server sends "{}" and then goes quiet for 60 s. A client that read on would sit through
  // its 30 s wait limit and miss the 10 s bound below.
  const HttpResponse h = client.fetch_head(get(site.url("/health"), 30s));
  EXPECT_EQ(h.status, 200);
  EXPECT_GT(h.headers_ms, 0.0);
  // headers_ms is in milliseconds and is part of the time since t0, so it cannot exceed that. The
  // added 1 ms leaves room for rounding.
  EXPECT_LT(h.headers_ms, seconds_since(t0) * 1000 + 1);
  EXPECT_LT(seconds_since(t0), 10.0);

  // A sink that throws ends the transfer with its own error.
  EXPECT_THROW(client.fetch_stream(get(site.url("/big.bin")),
                                   [](std::string_view) { throw std::runtime_error("disk full"); }),
               std::runtime_error);
}

TEST(HttpsClient, NetworkFailuresAndManyWorkersAtOnce) {
  HttpsClient client(TestPki::standard().ca_cert.string());
  const int closed = [] {
    HttpsStandin gone;
    return gone.port();
  }();
  // The second entry is spelled as std::string because a braced list in a range-for needs a single
  // element type. Either failure kind passes for either address; what matters is that both end in
  // HttpError.
  for (const std::string& url : {"https://127.0.0.1:" + std::to_string(closed) + "/", std::string("not a url")}) {
    try {
      client.fetch(get(url));
      ADD_FAILURE() << url;
    } catch (const HttpError& e) {
      EXPECT_TRUE(e.kind() == HttpError::Kind::Network || e.kind() == HttpError::Kind::Url) << e.what();
    }
  }

  HttpsStandin site;
  site.get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("n=" + req.matches[1].str(), "text/plain");
  });
  // The workers only count mismatches; the assertion waits until all have been joined. The counter
  // is atomic because eight threads may raise it at once.
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w)
    workers.emplace_back([&, w] {
      for (int k = 0; k < 5; ++k) {
        // Unique for each request: worker 7 in its last round asks for 704. Since every answer
        // repeats its number, an answer that reached the wrong worker is noticed.
        const int n = w * 100 + k;
        if (client.fetch(get(site.url("/n/" + std::to_string(n)))).body != "n=" + std::to_string(n)) ++wrong;
      }
    });
  // Comes before the check and before the end of the scope: the threads use the client, the site
  // and the counter by reference, and destroying a thread that is still joinable ends the program.
  for (auto& t : workers) t.join();
  EXPECT_EQ(wrong, 0);
}

// A peer that sends without end (body or headers) or that trickles bytes so
// no wait ever times out: each exchange still ends, with a text that names
// the limit.
TEST(HttpsClient, BodiesAndHeadersAreCappedAndTheExchangeHasADeadline) {
  HttpsStandin site;
  const std::string chunk(64 * 1024, 'z');
  site.get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t, httplib::DataSink& sink) {
                                       // Returning false ends the provider. It happens when
                                       // wait_or_stop says so or when the write fails, so the
                                       // endless body does not outlive its connection.
                                       return site.wait_or_stop(0ms) && sink.write(chunk.data(), chunk.size());
                                     });
  });
  // The pair marks the exact border: a body of exactly 1 MiB passes a 1 MiB cap, and one byte more
  // is refused.
  site.serve("/exact", std::string(MiB, 'a'), "application/octet-stream");
  site.serve("/over", std::string(MiB + 1, 'a'), "application/octet-stream");
  site.get("/many-headers", [](const httplib::Request&, httplib::Response& res) {
    // 1200 headers of 1000 bytes make 1.2 MB. Each line is short, so it is the sum that goes over
    // the limit; a single overlong line is the subject of the next test.
    for (int i = 0; i < 1200; ++i) res.set_header("X-Filler-" + std::to_string(i), std::string(1000, 'h'));
    res.set_content("{}", "application/json");
  });
  site.dribble("/trickle", 40, 1, 200ms);  // 8 s in all, never 1 s quiet
  HttpsClient client(site.ca_bundle());
  TempDir dir;

  auto capped = [&](const std::string& path) {
    HttpRequest r = get(site.url(path));
    r.max_body_bytes = MiB;
    return r;
  };
  EXPECT_EQ(client.fetch(capped("/exact")).body.size(), MiB);
  // The endless answer is chunked and announces no length, so the cap can only work by counting
  // the bytes as they come in. It must hold for a body kept in memory and for one written to a
  // file.
  for (const char* path : {"/endless", "/over"}) {
    for (int way = 0; way < 2; ++way) {
      try {
        if (way == 0) client.fetch(capped(path));
        else client.fetch_to_file(capped(path), dir / "tavrix.new");
        ADD_FAILURE() << path << " was accepted";
      } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::TooLarge) << e.what();
        EXPECT_NE(std::string(e.what()).find("больше допустимых 1 МиБ"), std::string::npos) << e.what();
      }
    }
  }
  try {
    client.fetch(get(site.url("/many-headers")));
    ADD_FAILURE() << "1.2 MB of headers were accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::TooLarge) << e.what();
    EXPECT_NE(std::string(e.what()).find("заголовки"), std::string::npos) << e.what();
  }

  // With 200 ms between bytes the 1 s wait limit never fires, so only the total limit of 1.5 s can
  // end the exchange before its 8 s are over.
  HttpRequest slow = get(site.url("/trickle"), 1s);
  slow.total_timeout = 1500ms;
  const auto t0 = Clock::now();
  try {
    client.fetch(slow);
    ADD_FAILURE() << "the trickle was waited out";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::Timeout) << e.what();
    // Both time limits give the same kind, so the text is what shows that the total limit fired.
    // The fraction is written with a decimal comma.
    EXPECT_NE(std::string(e.what()).find("не завершился за 1,5 с"), std::string::npos) << e.what();
  }
  EXPECT_LT(seconds_since(t0), 5.0);
  // The size texts used in the messages: multiples of 1024 get the larger unit, and 1000, which is
  // below 1024, stays in bytes.
  EXPECT_EQ(byte_size_text(32 * MiB), "32 МиБ");
  EXPECT_EQ(byte_size_text(512 * 1024), "512 КиБ");
  EXPECT_EQ(byte_size_text(1000), "1000 байт");
}

// libcurl's own failures that are no broken connection read as what they
// are: a header line beyond libcurl's limit, and a redirect loop however
// the redirects are followed (by libcurl, within the origin, of a POST, of
// a head-only request).
TEST(HttpsClient, HeaderOverflowAndRedirectLoopsSayWhatHappened) {
  HttpsStandin site;
  site.get("/long-header", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Long", std::string(200 * 1024, 'h'));
    res.set_content("{}", "application/json");
  });
  site.redirect("/loop", "/loop");
  // A 307 keeps the method and the body, so the loop really consists of POSTs; after a 301 or 302
  // a client may go on with GET and would miss this route.
  site.post("/post-loop-307", [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.path, 307); });
  HttpsClient client(site.ca_bundle());
  struct Case {
    const char* name;
    HttpRequest req;
    bool head;
    HttpError::Kind kind;
    std::string text;
  };
  // Sets both redirect rules. The loops stay on one HTTPS origin and break neither rule, so the
  // number of hops is what must end them.
  auto cdn_like = [&](const std::string& path, const char* method = "GET") {
    HttpRequest r = get(site.url(path));
    r.method = method;
    if (r.method == "POST") r.body = "{}";
    r.https_only_redirects = r.same_origin_redirects = true;
    return r;
  };
  const std::vector<Case> cases = {
      {"long header line", get(site.url("/long-header")), false, HttpError::Kind::TooLarge,
       "Сервер прислал слишком длинную строку заголовка ответа (больше 100 КиБ)"},
      {"loop followed by libcurl", get(site.url("/loop")), false, HttpError::Kind::Redirect,
       "слишком много перенаправлений"},
      {"loop within the origin", cdn_like("/loop"), false, HttpError::Kind::Redirect, "слишком много перенаправлений"},
      {"head-only loop", cdn_like("/loop"), true, HttpError::Kind::Redirect, "слишком много перенаправлений"},
      {"head-only loop followed by libcurl", get(site.url("/loop")), true, HttpError::Kind::Redirect,
       "слишком много перенаправлений"},
      {"POST loop by 307", cdn_like("/post-loop-307", "POST"), false, HttpError::Kind::Redirect,
       "слишком много перенаправлений"},
  };
  for (const Case& c : cases) {
    try {
      if (c.head) client.fetch_head(c.req);
      else client.fetch(c.req);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const HttpError& e) {
      const std::string what = e.what();
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << what;
      EXPECT_NE(what.find(c.text), std::string::npos) << c.name << ": " << what;
      // The right kind is not enough: the text must not fall back on the general network wording,
      // blame a broken connection or pass on libcurl's message for a different error.
      EXPECT_EQ(what.find("Ошибка сети"), std::string::npos) << c.name << ": " << what;
      EXPECT_EQ(what.find("разорвал"), std::string::npos) << c.name << ": " << what;
      EXPECT_EQ(what.find("Out of memory"), std::string::npos) << c.name << ": " << what;
    }
  }
}
