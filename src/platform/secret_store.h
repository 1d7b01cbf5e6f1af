// The platform's credential store behind a small interface. Entries are
// addressed by a key (a set of attributes rendered as one text by callers).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// Attributes that identify one entry, e.g. {{"kind","setting"},{"name","api_token"}}.
using SecretKey = std::map<std::string, std::string>;

enum class SecretLookup { Found, Absent, Failed };

struct SecretRead {
  SecretLookup status = SecretLookup::Failed;
  std::string value;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Found with the value, Absent when the store answered that there is none,
  // Failed when the store could not be asked (never to be taken as "empty").
  virtual SecretRead read(const SecretKey& key) = 0;
  virtual bool write(const SecretKey& key, const std::string& label, const std::string& value) = 0;
  virtual bool remove(const SecretKey& key) = 0;
  // Every entry whose attributes include all of `match`; nullopt on failure.
  virtual std::optional<std::vector<SecretKey>> list(const SecretKey& match) = 0;
  // Whether the store answered at all (a bus and a service are present).
  virtual bool available() = 0;
};

// The Secret Service (GNOME Keyring, KWallet) through libsecret.
std::unique_ptr<SecretStore> make_system_secret_store();

// A store that lives in memory for the run only.
std::unique_ptr<SecretStore> make_memory_secret_store();

}  // namespace tavrix
