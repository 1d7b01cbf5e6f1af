#include "package_lifecycle/release_discovery.h"

#include "core/ascii_url.h"
#include "core/console.h"
#include "package_lifecycle/release_page.h"

namespace tavrix {

ReleaseDiscovery::ReleaseDiscovery(Settings& settings, ReleaseCache& cache, const Config& config)
    : settings_(settings), cache_(cache), config_(config), http_(config.ca_bundle) {}

ReleaseInfo ReleaseDiscovery::get_latest_lm_info(bool force_refresh) {
  // A cached failure (empty version) counts too: only a forced call retries.
  if (!force_refresh) {
    if (auto cached = cache_.get()) return *cached;
  }
  // Whether a version is fixed by hand follows the settings' truth rule: a
  // hand-edited 0, false or [] fixes nothing.
  if (settings_.get_truthy("lm_version_manual", false)) {
    ReleaseInfo info{settings_.get_text("lm_version_manual"), settings_.get_text("lm_download_url")};
    cache_.set(info);
    return info;
  }
  ReleaseInfo info;
  bool from_link = false;
  if (auto found = read_page(&from_link)) {
    info = std::move(*found);
    // The page's link survives restarts. A version from the page text alone
    // came with the stored link: writing that back would only risk undoing
    // a change saved meanwhile.
    if (from_link) settings_.set("lm_download_url", info.download_url);
  } else {
    info = ReleaseInfo{"", settings_.get_text("lm_download_url")};
  }
  cache_.set(info);
  return info;
}

std::optional<ReleaseInfo> ReleaseDiscovery::fetch_latest_release() {
  return read_page(nullptr);
}

std::optional<ReleaseInfo> ReleaseDiscovery::read_page(bool* from_link) {
  try {
    HttpRequest req;
    req.url = to_ascii_url(config_.lm_page_url());
    req.headers = {{"User-Agent", kReleasePageUserAgent}};
    req.connect_timeout = std::chrono::seconds(kReleasePageTimeoutS);
    req.wait_timeout = std::chrono::seconds(kReleasePageTimeoutS);
    req.max_body_bytes = kReleasePageMaxBytes;
    const HttpResponse resp = http_.fetch(req);
    const std::string& base = resp.final_url.empty() ? req.url : resp.final_url;
    const auto page = read_release_page(resp.body, base);
    if (!page) return std::nullopt;
    if (!page->from_link()) return ReleaseInfo{page->version, settings_.get_text("lm_download_url")};
    if (from_link) *from_link = true;
    return ReleaseInfo{page->version, page->download_url};
  } catch (const std::exception& e) {
    safe_print(std::string("Ошибка парсинга: ") + e.what());
  } catch (...) {
    safe_print("Ошибка парсинга: неизвестная ошибка");
  }
  return std::nullopt;
}

}  // namespace tavrix
