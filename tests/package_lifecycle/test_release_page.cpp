// The operator's page read over real TLS from the stand-in: one table of
// pages and what each yields; and RFC 3986 resolution of the links.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_set>

#include "core/credentials.h"
#include "core/settings.h"
#include "https_standin.h"
#include "package_lifecycle/release_discovery.h"
#include "package_lifecycle/release_page.h"
#include "platform/regex.h"
#include "test_util.h"

using namespace tavrix;
using tavrix::test::CaptureStdout;
using tavrix::test::HttpsStandin;
using tavrix::test::ScopedCwd;
using tavrix::test::TempDir;
namespace page = tavrix::test::operator_page;

namespace {

const std::string kStored = "https://127.0.0.9/upload/stored_regime_2.5.0-1_amd64.deb";

struct Row {
  std::string name;
  // Registers the row's routes under `prefix` (the row's own kLmSite).
  std::function<void(HttpsStandin&, const std::string& prefix)> serve;
  // Expected version and link; "{site}" stands for the stand-in's base URL,
  // "{row}" for the row's own kLmSite and "{stored}" for the stored link.
  std::optional<std::pair<std::string, std::string>> expected;
  bool console = false;  // an "Ошибка парсинга: " line
};

std::string expand(std::string s, const std::string& site, const std::string& row) {
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"{site}", site}, {"{row}", row}, {"{stored}", kStored}})
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

auto page_at(std::string body) {
  return [body](HttpsStandin& s, const std::string& prefix) { s.serve(prefix + "/local-module/", body); };
}

}  // namespace

TEST(ReleasePage, ReadOverTlsTable) {
  const std::string windows1251_fallback =
      page::windows1251({"/upload/ubuntu22_regime_amd64.deb"}) + "\xC2\xE5\xF0\xF1\xE8\xFF 2.6.1-5";
  const std::vector<Row> rows = {
      {"amd64 beats arm64",
       page_at(page::utf8({"/upload/ubuntu22_regime_2.6.0-848_arm64.deb", "/upload/ubuntu22_regime_2.6.0-848_amd64.deb"})),
       {{"2.6.0-848", "{site}/upload/ubuntu22_regime_2.6.0-848_amd64.deb"}}},
      {"equal priority: higher version",
       page_at(page::utf8({"/upload/ubuntu_regime_2.6.0-848_amd64.deb", "/upload/ubuntu_regime_2.6.0-900_amd64.deb"})),
       {{"2.6.0-900", "{site}/upload/ubuntu_regime_2.6.0-900_amd64.deb"}}},
      {"numeric version order",
       page_at(page::utf8({"/upload/ubuntu_regime_2.10.0_amd64.deb", "/upload/ubuntu_regime_2.9.1_amd64.deb"})),
       {{"2.10.0", "{site}/upload/ubuntu_regime_2.10.0_amd64.deb"}}},
      {"priority before version",
       page_at(page::utf8({"/upload/regime_9.9.9_amd64.deb", "/upload/linux_regime_2.6.0_x86_64.deb"})),
       {{"2.6.0", "{site}/upload/linux_regime_2.6.0_x86_64.deb"}}},
      {"first dotted number of the link text",
       page_at(page::utf8({"/upload/ubuntu22.04_regime_2.6.0-848_amd64.deb"})),
       {{"22.04", "{site}/upload/ubuntu22.04_regime_2.6.0-848_amd64.deb"}}},
      {"links without a version dropped: page text in any case",
       page_at(page::utf8({"/upload/ubuntu22_regime_amd64.deb"}, "<p>ВЕРСИЯ 2.6.0-848</p>")),
       {{"2.6.0-848", "{stored}"}}},
      {"relative link after a redirect",
       [](HttpsStandin& s, const std::string& prefix) {
         s.redirect(prefix + "/local-module/", prefix + "/moved/deep/index.html");
         s.serve(prefix + "/moved/deep/index.html", page::utf8({"files/regime_2.6.0-848.deb"}));
       },
       {{"2.6.0-848", "{row}/moved/deep/files/regime_2.6.0-848.deb"}}},
      {"protocol-relative link takes the page's scheme",
       page_at(page::utf8({"//cdn.example/ubuntu_regime_2.6.0-900_amd64.deb"})),
       {{"2.6.0-900", "https://cdn.example/ubuntu_regime_2.6.0-900_amd64.deb"}}},
      {"duplicates keep pattern 1's position",
       // The bare text link comes first on the page but only pattern 3 finds
       // it; the anchor (patterns 1, 2 and 3) is collected first and wins the tie.
       page_at("<p>Зеркало: https://mirror.example/ubuntu_regime_2.6.0-848_amd64.deb</p>\n" +
               page::utf8({"https://cdn.example/ubuntu_regime_2.6.0-848_amd64.deb"}) +
               "<script>var u = 'https://cdn.example/ubuntu_regime_2.6.0-848_amd64.deb';</script>"),
       {{"2.6.0-848", "https://cdn.example/ubuntu_regime_2.6.0-848_amd64.deb"}}},
      {"Windows-1251 page keeps its Cyrillic", page_at(windows1251_fallback), {{"2.6.1-5", "{stored}"}}},
      {"0x98: lossy UTF-8, not Windows-1251",
       // Valid UTF-8 text with stray bytes; read as Windows-1251 "Версия"
       // would turn into other letters and the version would be lost.
       page_at(page::utf8({}, "<p>Версия 2.6.1-7</p>") + "\x98\xC2\xE5"),
       {{"2.6.1-7", "{stored}"}}},
      {"vpn anywhere blocks the page",
       page_at(page::utf8({"/upload/ubuntu22_regime_2.6.0-848_amd64.deb"}, "<!-- Отключите VpN -->")),
       std::nullopt},
      {"ddos-guard blocks the page",
       page_at(page::utf8({"/upload/ubuntu22_regime_2.6.0-848_amd64.deb"}, "<p>DDoS-Guard</p>")), std::nullopt},
      {"Cyrillic block text in capitals",
       page_at(page::utf8({"/upload/ubuntu22_regime_2.6.0-848_amd64.deb"}, "<p>ВКЛЮЧЕН ВПН?</p>")), std::nullopt},
      {"no link and no version text", page_at(page::utf8({"/upload/readme.txt"})), std::nullopt},
      {"404 is a read failure",
       [](HttpsStandin& s, const std::string& prefix) { s.serve(prefix + "/local-module/", "нет", "text/html", 404); },
       std::nullopt, true},
      {"a link that cannot be resolved fails the read",
       page_at(page::utf8({"https://[broken/ubuntu_regime_2.6.0_amd64.deb"})), std::nullopt, true},
  };

  HttpsStandin site;
  // Each row has a site of its own under a prefix.
  const auto prefix_of = [](size_t i) { return "/r" + std::to_string(i); };
  for (size_t i = 0; i < rows.size(); ++i) rows[i].serve(site, prefix_of(i));

  TempDir dir;
  ScopedCwd cwd(dir.path());
  Credentials creds(make_memory_secret_store());
  Settings settings(dir / "settings.json", &creds);
  settings.set("lm_download_url", kStored);
  ReleaseCache cache;

  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const std::string prefix = prefix_of(i);
    Config config;
    config.lm_site = site.url(prefix);
    config.ca_bundle = site.ca_bundle();
    ReleaseDiscovery discovery(settings, cache, config);
    std::optional<ReleaseInfo> got;
    std::string console;
    {
      CaptureStdout out;
      got = discovery.fetch_latest_release();
      console = out.text();
    }
    if (row.expected) {
      ASSERT_TRUE(got) << row.name << "; console: " << console;
      EXPECT_EQ(got->version, row.expected->first) << row.name;
      EXPECT_EQ(got->download_url, expand(row.expected->second, site.base_url(), site.url(prefix))) << row.name;
    } else {
      EXPECT_FALSE(got) << row.name << " gave " << got->version << " " << got->download_url;
    }
    if (row.console) {
      EXPECT_EQ(console.rfind("Ошибка парсинга: ", 0), 0u) << row.name << ": " << console;
    } else {
      EXPECT_EQ(console, "") << row.name;
    }
    EXPECT_EQ(settings.get_text("lm_download_url"), kStored) << row.name << ": the reader writes no setting";
  }
  EXPECT_FALSE(cache.get()) << "the reader writes no cache";

  // The request: the page's path, and the one header the program sets.
  const auto reqs = site.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.front().path, "/r0/local-module/");
  EXPECT_EQ(reqs.front().headers.find("User-Agent")->second, "Mozilla/5.0");
}

TEST(ReleasePage, ResolvesReferencesByRfc3986) {
  const std::string base = "http://a/b/c/d;p?q";
  // RFC 3986, 5.4.1 and 5.4.2.
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},           {"g", "http://a/b/c/g"},      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},         {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"}, {";x", "http://a/b/c/;x"},   {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},    {"./", "http://a/b/c/"},      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},  {"../..", "http://a/"},       {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"}, {"/./g", "http://a/g"},    {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."}, {"..g", "http://a/b/c/..g"},  {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [ref, want] : cases) EXPECT_EQ(resolve_reference(base, ref), want) << ref;
  EXPECT_EQ(resolve_reference("https://h", "x.deb"), "https://h/x.deb");
  EXPECT_EQ(resolve_reference("https://h/dir/", " files/x.deb"), "https://h/dir/files/x.deb");
  EXPECT_THROW(resolve_reference("/local-module/", "x.deb"), LinkResolveError);
  EXPECT_THROW(resolve_reference("https://h/", "//[v6/x.deb"), LinkResolveError);
}

// The reader takes two shortcuts for speed: the block test split into its
// alternatives, and the winner picked without sorting. Both must agree with
// the rule as written.
TEST(ReleasePage, ShortcutsAgreeWithTheWholeRule) {
  const Regex whole(R"((?i)(включен впн|vpn|за рубежом|geoblock|ddos-guard))");
  const char* texts[] = {"ВКЛЮЧЕН ВПН", "\xE1\xB2\x80ключен впн" /* rounded ve */, "включенвпн", "xключен впн",
                         "За Рубежом", "за  рубежом", "GEOBLOCK", "geobloc\xE2\x84\xAA" /* Kelvin sign */, "ddos guard",
                         "DDoS-Guard", "v p n", "VPN", "ключен впн", ""};
  for (const char* t : texts) EXPECT_EQ(is_blocked_page(t), whole.search(t)) << t;

  const std::string base = "https://h/dir/page";
  std::vector<std::string> links = {
      "/a/regime_2.6.0-848.deb",        "/a/ubuntu_regime_2.6.0-900_arm64.deb", "b/linux_2.6.0-900.deb",
      "/a/ubuntu_regime_2.6.0-900.deb", "//m/ubuntu_regime_2.6.0-0900.deb",     "/a/ubuntu_2.6.0-899_x86_64.deb",
      "/nover/ubuntu_amd64.deb",        "https://x/ubuntu_regime_2.10.0.deb",   "/a/ubuntu_regime_2.9.1.deb",
  };
  for (int round = 0; round < 20; ++round) {
    const auto ranked = rank_candidates(links, base);
    const auto best = best_candidate(links, base);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->url, ranked.front().url);
    EXPECT_EQ(best->version, ranked.front().version);
    EXPECT_EQ(best->priority, ranked.front().priority);
    std::rotate(links.begin(), links.begin() + 1 + round % 3, links.end());
  }
  EXPECT_FALSE(best_candidate({"/nover/x.deb"}, base));
  links.push_back("https://[bad/x_1.2.deb");
  EXPECT_THROW(best_candidate(links, base), LinkResolveError);
  EXPECT_THROW(best_candidate({"x_1.2.deb"}, "no-scheme/page"), LinkResolveError);
  EXPECT_EQ(best_candidate({"https://h/x_1.2.deb"}, "no-scheme/page")->url, "https://h/x_1.2.deb");
}

// Link collection starts each search near a ".deb" instead of scanning the
// whole page; on texts built from the patterns' own pieces it must give
// what the three patterns give applied as written.
TEST(ReleasePage, LinkCollectionIsThePatternsAsWritten) {
  const Regex patterns[] = {Regex(R"(href\s*=\s*["']([^"']+\.deb)["'])"),
                            Regex(R"(["']((?:https?:)?//[^"']+\.deb|/[^"'\s]+\.deb)["'])"),
                            Regex(R"((https?://[^\s"'<>()]+\.deb))")};
  const char* pieces[] = {"href", "HREF", "=", " ", "\"", "'", ".deb", ".DEB", "/", "//", "http:", "https:",
                          "http\xC5\xBF:" /* long s */, "hTTpS://", "a", "Я", "<", ">", "(", ")", "\t",
                          "\xC2\xA0", "\xE3\x80\x80", "x.deb", "1.2", "-", "\xFF", "\xD0", "deb", "."};
  std::mt19937 rng(11);
  int found = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = static_cast<int>(rng() % 40); i > 0; --i) text += pieces[rng() % std::size(pieces)];
    std::vector<std::string> want;
    std::unordered_set<std::string> seen;
    for (const Regex& re : patterns)
      for (std::string& link : re.find_all(text))
        if (seen.insert(link).second) want.push_back(std::move(link));
    ASSERT_EQ(collect_link_texts(text), want) << testing::PrintToString(text);
    found += !want.empty();
  }
  EXPECT_GT(found, 1000);  // the pieces do make links
}

// The version in a link is found by hand in ASCII texts; it must be the
// pattern's first match.
TEST(ReleasePage, VersionInLinkIsThePattern) {
  const Regex version(R"((\d+(?:\.\d+){1,3}(?:-\d+)?))");
  const char* pieces[] = {"1", "22", ".", "-", "a", "_", "0", "..", "\xD9\xA3" /* Arabic-Indic three */};
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = static_cast<int>(rng() % 16); i > 0; --i) text += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(version_in_link(text), version.first_group(text)) << text;
  }
  EXPECT_EQ(version_in_link("ubuntu22.04_regime_2.6.0-848_amd64.deb"), "22.04");
  EXPECT_EQ(version_in_link("x_1.2.3.4.5-6.deb"), "1.2.3.4");
}
