#include "core/status_cache.h"

namespace tavrix {

std::optional<ProbeStatus> StatusCache::get(const std::string& ip) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(ip);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void StatusCache::put(const std::string& ip, ProbeStatus entry) {
  std::lock_guard lock(mu_);
  map_[ip] = std::move(entry);
}

std::optional<ReleaseInfo> ReleaseCache::get() const {
  std::lock_guard lock(mu_);
  return info_;
}

void ReleaseCache::set(ReleaseInfo info) {
  std::lock_guard lock(mu_);
  info_ = std::move(info);
}

}  // namespace tavrix
