// The newest module release: the manual version, the operator's page, or
// the stored link alone; cached in App's ReleaseCache.
#pragma once

#include <optional>

#include "core/config.h"
#include "core/settings.h"
#include "core/status_cache.h"
#include "platform/https_client.h"

namespace tavrix {

// The page request's fixed parts.
inline constexpr const char* kReleasePageUserAgent = "Mozilla/5.0";
inline constexpr int kReleasePageTimeoutS = 15;
// Real pages weigh a few hundred kilobytes; a longer answer is refused.
inline constexpr std::uint64_t kReleasePageMaxBytes = 32 * MiB;

class ReleaseDiscovery {
 public:
  ReleaseDiscovery(Settings& settings, ReleaseCache& cache, const Config& config);

  // Worker threads only. Never returns nothing. Not forced and cached: the
  // cached value, without any network access. Otherwise a new value, which
  // replaces the cache whole; a link found on the page is stored in the
  // setting lm_download_url at once.
  ReleaseInfo get_latest_lm_info(bool force_refresh = false);

  // Reads the operator's page; writes neither the cache nor the settings.
  // A failure is one console line "Ошибка парсинга: {error}" and nothing.
  std::optional<ReleaseInfo> fetch_latest_release();

  // The same read; `*from_link` (when given) is set true when download_url
  // is a link found on the page rather than the stored one (the fallback of
  // a version in the page text). A caller that stores found links (the
  // installation run's re-discovery) stores only those.
  std::optional<ReleaseInfo> read_page(bool* from_link);

 private:

  Settings& settings_;
  ReleaseCache& cache_;
  Config config_;
  HttpsClient http_;
};

}  // namespace tavrix
