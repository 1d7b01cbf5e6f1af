/*
 * Values go in and out whole, as copies or moves, so no caller holds a reference into a cache.
 */
#include "core/status_cache.h"

namespace tavrix {

std::string status_error(const std::optional<StatusEntry>& entry) {
  if (!entry || !entry->is_object()) return {};
  auto it = entry->find("error");
  // An "error" that is not a string reads as none.
  return it != entry->end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<StatusEntry> StatusCache::get(const std::string& ip) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(ip);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void StatusCache::put(const std::string& ip, StatusEntry entry) {
  std::lock_guard lock(mu_);
  // Replaces the whole entry: members missing from the new one are lost, unlike with update().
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
