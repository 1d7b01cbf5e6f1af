// Last probe result per server IP, and the newest known module release.
// Both are shared between the UI thread and workers; each is guarded by its
// own lock, held only to copy or replace.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/json.h"

namespace tavrix {

// A status entry: members "online", "version", "inn", "internet", any of
// which may be missing (an INN-only entry written by the INN dialog); a
// failed probe adds "error", why it failed, as the user reads it, and
// "logged_in" (true) when it failed after the login had succeeded.
using StatusEntry = Json;

// The entry's "error" text, "" when it has none.
std::string status_error(const std::optional<StatusEntry>& entry);

class StatusCache {
 public:
  // A copy of the entry, or nullopt when the IP has none.
  std::optional<StatusEntry> get(const std::string& ip) const;
  void put(const std::string& ip, StatusEntry entry);
  // One read-modify-write under the lock (absent entries start as {}).
  template <class F>
  void update(const std::string& ip, F&& fn) {
    std::lock_guard lock(mu_);
    auto it = map_.find(ip);
    StatusEntry e = it == map_.end() ? StatusEntry::object() : it->second;
    fn(e);
    map_[ip] = std::move(e);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, StatusEntry> map_;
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
