// The newest module release: the manual version, the operator's page, or
// the stored link alone; cached in App's ReleaseCache.
#pragma once

#include <optional>

#include "app/config.h"
#include "app/settings.h"
#include "app/status_cache.h"

namespace tavrix {

class ReleaseDiscovery {
 public:
  ReleaseDiscovery(Settings& settings, ReleaseCache& cache, const Config& config);

  // Worker threads only. Never returns nothing.
  ReleaseInfo get_latest_lm_info(bool force_refresh = false);
  // Reads the operator's page; writes neither the cache nor the settings.
  std::optional<ReleaseInfo> _get_latest_lm_info_from_web();

 private:
  Settings& settings_;
  ReleaseCache& cache_;
  Config config_;
};

}  // namespace tavrix
