// The settings store: an ordered map of JSON values with defaults, loaded
// once from settings.json and written whole at every set.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/credentials.h"
#include "platform/json.h"

namespace tavrix {

class Settings {
 public:
  // Fills the defaults and loads `path` (which also saves at once).
  Settings(std::filesystem::path path, Credentials* credentials);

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

  const std::filesystem::path& path() const { return path_; }
  Json snapshot() const;

  static Json defaults();

 private:
  std::filesystem::path path_;
  Credentials* credentials_;
  mutable std::mutex data_mu_;  // guards data_
  std::mutex save_mu_;          // serialises saves; taken before data_mu_
  Json data_;
  // Secrets whose store entry could not be read: never overwritten with the
  // in-memory default until a value is set explicitly.
  bool api_token_unknown_ = false;
  bool lm_api_auth_unknown_ = false;
  // What the store was last given for api_token and lm_api_auth (under save_mu_).
  std::optional<std::string> written_[2];
};

}  // namespace tavrix
