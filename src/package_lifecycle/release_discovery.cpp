#include "package_lifecycle/release_discovery.h"

namespace tavrix {

ReleaseDiscovery::ReleaseDiscovery(Settings& settings, ReleaseCache& cache, const Config& config)
    : settings_(settings), cache_(cache), config_(config) {}

ReleaseInfo ReleaseDiscovery::get_latest_lm_info(bool) {
  return ReleaseInfo{"", settings_.get_text("lm_download_url")};
}

std::optional<ReleaseInfo> ReleaseDiscovery::_get_latest_lm_info_from_web() { return std::nullopt; }

}  // namespace tavrix
