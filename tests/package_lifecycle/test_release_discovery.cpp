// get_latest_lm_info: the manual version, the cache and the forced refresh,
// the stored link written at once, against the TLS stand-in.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/credentials.h"
#include "core/settings.h"
#include "https_standin.h"
#include "package_lifecycle/release_discovery.h"
#include "platform/json.h"
#include "test_util.h"

using namespace tavrix;
using tavrix::test::CaptureStdout;
using tavrix::test::HttpsStandin;
using tavrix::test::ScopedCwd;
using tavrix::test::slurp;
using tavrix::test::TempDir;
namespace page = tavrix::test::operator_page;

namespace {

// The operator's site with a page that tests can swap while it runs.
struct Fixture {
  HttpsStandin site;
  std::mutex mu;
  std::string body;
  int status = 200;

  TempDir dir;
  ScopedCwd cwd{dir.path()};
  Credentials creds{make_memory_secret_store()};
  Settings settings{dir / "settings.json", &creds};
  ReleaseCache cache;
  Config config;
  std::unique_ptr<ReleaseDiscovery> discovery;

  Fixture() {
    site.get("/local-module/", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu);
      res.status = status;
      res.set_content(body, "text/html; charset=utf-8");
    });
    config.lm_site = site.base_url();
    config.ca_bundle = site.ca_bundle();
    discovery = std::make_unique<ReleaseDiscovery>(settings, cache, config);
  }
  void set_page(std::string b, int s = 200) {
    std::lock_guard lock(mu);
    body = std::move(b);
    status = s;
  }
  std::string link(const std::string& version) const {
    return site.url("/upload/ubuntu22_regime_" + version + "_amd64.deb");
  }
  // Links are site-relative: a dotted IP address in the link text would be
  // taken for the version.
  std::string page_with(const std::string& version) const {
    return page::utf8({"/upload/ubuntu22_regime_" + version + "_amd64.deb"});
  }
  // What settings.json on disk says.
  std::string stored_link() const {
    return parse_file_json(slurp(dir / "settings.json")).value().at("lm_download_url").get<std::string>();
  }
  size_t page_reads() const { return site.hits("/local-module/"); }
};

void expect_info(const ReleaseInfo& got, const std::string& version, const std::string& url) {
  EXPECT_EQ(got.version, version);
  EXPECT_EQ(got.download_url, url);
}

}  // namespace

TEST(ReleaseDiscovery, ManualVersionNeverReachesTheNetwork) {
  Fixture f;
  f.set_page(f.page_with("2.7.0-1"));
  f.settings.set("lm_version_manual", "2.6.0-900");
  for (const std::string& stored : {std::string("https://127.0.0.9/regime.deb"), std::string(), std::string("not a link")}) {
    f.settings.set("lm_download_url", stored);
    expect_info(f.discovery->get_latest_lm_info(true), "2.6.0-900", stored);
    expect_info(f.cache.get().value(), "2.6.0-900", stored);
  }
  expect_info(f.discovery->get_latest_lm_info(false), "2.6.0-900", "not a link");
  EXPECT_EQ(f.page_reads(), 0u);
  // A value that counts as false by the settings' truth rule fixes nothing.
  for (const Json& none : {Json(0), Json(false), Json::array(), Json(nullptr)}) {
    f.settings.set("lm_version_manual", none);
    EXPECT_EQ(f.discovery->get_latest_lm_info(true).version, "2.7.0-1") << none.dump();
  }
  EXPECT_EQ(f.page_reads(), 4u);
}

TEST(ReleaseDiscovery, CacheServesUntilAForcedCallAndTheLinkIsStoredAtOnce) {
  Fixture f;
  f.set_page(f.page_with("2.6.0-848"));
  expect_info(f.discovery->get_latest_lm_info(), "2.6.0-848", f.link("2.6.0-848"));
  EXPECT_EQ(f.page_reads(), 1u);
  // settings.json was rewritten by the read itself, and a fresh start sees it.
  EXPECT_EQ(f.stored_link(), f.link("2.6.0-848"));
  {
    Credentials creds(make_memory_secret_store());
    Settings reloaded(f.dir / "settings.json", &creds);
    EXPECT_EQ(reloaded.get_text("lm_download_url"), f.link("2.6.0-848"));
  }

  f.set_page(f.page_with("2.6.0-900"));
  expect_info(f.discovery->get_latest_lm_info(false), "2.6.0-848", f.link("2.6.0-848"));
  EXPECT_EQ(f.page_reads(), 1u);
  expect_info(f.discovery->get_latest_lm_info(true), "2.6.0-900", f.link("2.6.0-900"));
  EXPECT_EQ(f.page_reads(), 2u);
  EXPECT_EQ(f.stored_link(), f.link("2.6.0-900"));
}

TEST(ReleaseDiscovery, AFailedReadIsCachedAsAnEmptyVersionWithTheStoredLink) {
  Fixture f;
  const std::string stored = f.settings.get_text("lm_download_url");
  f.set_page("", 503);
  {
    CaptureStdout out;
    const ReleaseInfo got = f.discovery->get_latest_lm_info(false);
    const std::string console = out.text();
    expect_info(got, "", stored);
    EXPECT_EQ(console.rfind("Ошибка парсинга: ", 0), 0u) << console;
    EXPECT_NE(console.find("503 Service Unavailable"), std::string::npos) << console;
  }
  f.set_page(f.page_with("2.6.0-848"));
  expect_info(f.discovery->get_latest_lm_info(false), "", stored);  // no retry without force
  EXPECT_EQ(f.page_reads(), 1u);
  expect_info(f.discovery->get_latest_lm_info(true), "2.6.0-848", f.link("2.6.0-848"));

  // A blocked page: the same empty result, silently, and the link stays.
  f.set_page(page::utf8({"/upload/ubuntu22_regime_2.7.0_amd64.deb"}, "Включите VPN"));
  CaptureStdout out;
  const ReleaseInfo blocked = f.discovery->get_latest_lm_info(true);
  const std::string console = out.text();
  expect_info(blocked, "", f.link("2.6.0-848"));
  EXPECT_EQ(console, "");
}

TEST(ReleaseDiscovery, VersionFromThePageTextKeepsTheStoredLinkUntouched) {
  Fixture f;
  f.settings.set("lm_download_url", "https://127.0.0.9/kept.deb");
  const std::string before = slurp(f.dir / "settings.json");
  f.set_page(page::utf8({}, "<p>Версия 2.6.1-3</p>"));
  expect_info(f.discovery->get_latest_lm_info(true), "2.6.1-3", "https://127.0.0.9/kept.deb");
  EXPECT_EQ(slurp(f.dir / "settings.json"), before);
}

TEST(ReleaseDiscovery, ConcurrentForcedCallsLeaveOneWholePair) {
  Fixture f;
  f.set_page(f.page_with("2.6.0-848"));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      if (auto c = f.cache.get(); c && c->download_url != f.link(c->version)) ++torn;
    }
  });
  std::vector<std::thread> workers;
  for (int i = 0; i < 6; ++i)
    workers.emplace_back([&, i] {
      for (int k = 0; k < 3; ++k) {
        if (i == 0) f.set_page(f.page_with(k % 2 ? "2.6.0-900" : "2.6.0-848"));
        f.discovery->get_latest_lm_info(true);
      }
    });
  for (auto& t : workers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  const ReleaseInfo last = f.cache.get().value();
  EXPECT_EQ(last.download_url, f.link(last.version));
}
