// Where the program's secrets live: the credential store entries of the two
// secret settings and of each server record's two secret fields.
#pragma once

#include <memory>
#include <tuple>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret_store.h"

namespace tavrix {

// Identifies one server record's secret: records are told apart by their IP
// and their rank among the records that share that IP, so two records with
// one IP keep separate entries.
struct ServerSecretId {
  std::string ip;
  int occurrence = 0;
  std::string field;  // "password" or "lm_admin_password"
  bool operator<(const ServerSecretId& o) const {
    return std::tie(ip, occurrence, field) < std::tie(o.ip, o.occurrence, o.field);
  }
  bool operator==(const ServerSecretId& o) const = default;
};

class Credentials {
 public:
  // Takes the system store; when it cannot be reached, secrets are kept in
  // memory for the run and one console line says so.
  explicit Credentials(std::unique_ptr<SecretStore> store);

  SecretRead read_setting(const std::string& name);
  bool write_setting(const std::string& name, const std::string& value);

  SecretRead read_server(const ServerSecretId& id);
  bool write_server(const ServerSecretId& id, const std::string& value);
  bool remove_server(const ServerSecretId& id);
  // Deletes every server entry that is not in `keep`. Returns false when the
  // store could not be listed.
  bool prune_servers(const std::vector<ServerSecretId>& keep);

  bool store_reachable();

 private:
  void note_unreachable();
  bool noted_write(bool ok);
  SecretStore* active();

  std::mutex mu_;
  std::unique_ptr<SecretStore> system_;
  std::unique_ptr<SecretStore> memory_;
  bool fell_back_ = false;
  bool write_failure_noted_ = false;
};

}  // namespace tavrix
