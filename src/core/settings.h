// The settings store: an ordered map of JSON values with defaults, loaded
// once from settings.json and written whole at every set.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/credentials.h"
#include "core/save_failures.h"
#include "platform/json.h"

namespace tavrix {

class Settings {
 public:
  // Fills the defaults and loads `path` (which also saves at once). The
  // secrets arrive later, from the credential store's thread.
  Settings(std::filesystem::path path, Credentials* credentials);
  // Waits for the secrets being read, which refer to this object.
  ~Settings();

  void load();
  void save();

  // The stored value when the key is present (a stored null included);
  // otherwise `def`, or nullopt when no default is given.
  std::optional<Json> get(const std::string& key) const;
  Json get(const std::string& key, const Json& def) const;
  // The value as a text: itself when it is a string, "" when absent or null,
  // else its compact JSON form.
  std::string get_text(const std::string& key) const;
  bool get_truthy(const std::string& key, bool def) const;

  // Stores the value and saves at once.
  void set(const std::string& key, Json value);

  // Blocks until the secrets read at load are in the map (or known to be
  // unreadable). For workers: the UI thread never waits for the store.
  void wait_secrets() const;
  bool secrets_pending() const;

  const std::filesystem::path& path() const { return path_; }
  // The system's reason when the latest save could not write the file.
  std::optional<std::string> last_save_error() const;
  // The file was there at the latest load but could not be used.
  std::optional<LoadProblem> load_problem() const;
  Json snapshot() const;

  static Json defaults();

 private:
  std::filesystem::path path_;
  Credentials* credentials_;
  mutable std::mutex data_mu_;  // guards data_
  std::mutex save_mu_;          // serialises saves; taken before data_mu_
  Json data_;
  // Where each of api_token and lm_api_auth stands (under data_mu_). Only a
  // Known secret is written: one still being read, or one whose entry could
  // not be read, is never overwritten with the in-memory default until a
  // value is set explicitly.
  enum class SecretState { Known, Pending, Unknown };
  SecretState secret_state_[2] = {SecretState::Known, SecretState::Known};
  std::shared_ptr<SecretGate> gate_ = std::make_shared<SecretGate>();
  // The default a secret kept because the store holds no entry for it: a
  // save does not store it while it is unchanged (nothing to keep, and no
  // reason to wake a keyring that is missing or locked).
  std::optional<std::string> unstored_[2];
  std::optional<std::string> last_save_error_;  // under data_mu_
  std::optional<LoadProblem> load_problem_;     // under data_mu_
  // The unusable file could not be copied: the next save moves it aside
  // (under save_mu_, or in load before any save can run).
  bool move_aside_pending_ = false;
};

}  // namespace tavrix
