// A credential store whose collection is locked: reads fail, writes are
// recorded. No real Secret Service can be made to fail reads on demand, so
// this double stands in for that one state.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/secret_store.h"

namespace tavrix::test {

using SecretWrites = std::vector<std::pair<SecretKey, std::string>>;

class LockedStore : public SecretStore {
 public:
  explicit LockedStore(SecretWrites* writes) : writes_(writes) {}
  SecretRead read(const SecretKey&) override { return {SecretLookup::Failed, {}}; }
  bool write(const SecretKey& k, const std::string&, const std::string& v) override {
    writes_->emplace_back(k, v);
    return true;
  }
  bool remove(const SecretKey&) override { return true; }
  std::optional<std::vector<SecretKey>> list(const SecretKey&) override { return std::nullopt; }
  bool available() override { return true; }

 private:
  SecretWrites* writes_;
};

}  // namespace tavrix::test
