// Last probe result per server IP, and the newest known module release.
// Both are shared between the UI thread and workers; each is guarded by its
// own lock, held only to copy or replace.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/probe_status.h"

namespace tavrix {

class StatusCache {
 public:
  // A copy of the entry, or nullopt when the IP has none.
  std::optional<ProbeStatus> get(const std::string& ip) const;
  void put(const std::string& ip, ProbeStatus entry);
  // One read-modify-write under the lock (an absent entry starts empty: not
  // probed, nothing read).
  template <class F>
  void update(const std::string& ip, F&& fn) {
    std::lock_guard lock(mu_);
    auto it = map_.find(ip);
    ProbeStatus e = it == map_.end() ? ProbeStatus{} : it->second;
    fn(e);
    map_[ip] = std::move(e);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, ProbeStatus> map_;
};

struct ReleaseInfo {
  std::string version;       // empty when unknown
  std::string download_url;
};

class ReleaseCache {
 public:
  std::optional<ReleaseInfo> get() const;
  void set(ReleaseInfo info);

 private:
  mutable std::mutex mu_;
  std::optional<ReleaseInfo> info_;
};

}  // namespace tavrix
