/*
 * Supplies the store-independent read_all, built on list and read, and a store that keeps its
 * entries in a map in memory, so they vanish with the object.
 */
#include "platform/secret_store.h"

#include <mutex>

namespace tavrix {

// Takes no snapshot: a key removed between list and its read stays in the result with whatever
// read reports, Absent in the memory store. Only a failed list gives nullopt.
std::optional<SecretEntries> SecretStore::read_all(const SecretKey& match) {
  auto keys = list(match);
  if (!keys) return std::nullopt;
  SecretEntries out;
  for (auto& k : *keys) {
    SecretRead r = read(k);
    out.emplace_back(std::move(k), std::move(r));
  }
  return out;
}

namespace {

class MemoryStore final : public SecretStore {
 public:
  SecretRead read(const SecretKey& key) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return {SecretLookup::Absent, {}};
    return {SecretLookup::Found, it->second};
  }
  bool write(const SecretKey& key, const std::string&, const std::string& value) override {
    std::lock_guard lock(mu_);
    entries_[key] = value;
    return true;
  }
  // Removing an absent key also succeeds.
  bool remove(const SecretKey& key) override {
    std::lock_guard lock(mu_);
    entries_.erase(key);
    return true;
  }
  std::optional<std::vector<SecretKey>> list(const SecretKey& match) override {
    std::lock_guard lock(mu_);
    std::vector<SecretKey> out;
    for (const auto& [k, v] : entries_) {
      bool ok = true;
      // Every pair in match must occur in the key, and extra pairs in the key are ignored; an
      // empty match selects everything.
      for (const auto& [mk, mv] : match) {
        auto f = k.find(mk);
        if (f == k.end() || f->second != mv) { ok = false; break; }
      }
      if (ok) out.push_back(k);
    }
    return out;
  }
  bool available() override { return true; }

 private:
  std::mutex mu_;
  std::map<SecretKey, std::string> entries_;
};

}  // namespace

std::unique_ptr<SecretStore> make_memory_secret_store() { return std::make_unique<MemoryStore>(); }

}  // namespace tavrix
