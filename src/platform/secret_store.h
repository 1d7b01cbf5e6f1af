// The platform's credential store behind a small interface. Entries are
// addressed by a key (a set of attributes rendered as one text by callers).
//
// Calls may wait a long time (a desktop prompt that waits for the user, a
// slow keyring file): callers keep them off the UI thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

// Attributes that identify one entry, e.g. {{"kind","setting"},{"name","api_token"}}.
using SecretKey = std::map<std::string, std::string>;

enum class SecretLookup { Found, Absent, Failed };

struct SecretRead {
  SecretLookup status = SecretLookup::Failed;
  std::string value;
};

using SecretEntries = std::vector<std::pair<SecretKey, SecretRead>>;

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
  // Every entry whose attributes include all of `match`, with its value in
  // one go; an entry that is there but could not be read (a locked
  // collection) is Failed. nullopt when the store could not be asked.
  virtual std::optional<SecretEntries> read_all(const SecretKey& match);
  // Whether the store answered at all (a bus and a service are present).
  virtual bool available() = 0;
  // The store showed its one unlock or create prompt of the run and the
  // user cancelled it, or it could not be shown, or a second one was
  // needed: it asks the user nothing more in this run.
  virtual bool refused() { return false; }
};

// The platform's store, meant for one worker thread. Elsewhere than on
// Windows: the Secret Service (GNOME Keyring, KWallet) through libsecret's
// synchronous API; it shows at most one unlock or create prompt per run. On
// Windows: Credential Manager, one generic credential per entry, which never
// prompts (secret_store_wincred.cpp).
std::unique_ptr<SecretStore> make_system_secret_store();

// A store that lives in memory for the run only.
std::unique_ptr<SecretStore> make_memory_secret_store();

}  // namespace tavrix
