// The server registry: shared server records, their file servers.json and
// their secrets in the credential store.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/credentials.h"
#include "core/save_failures.h"
#include "platform/json.h"

namespace tavrix {

// The record's secret fields: kept in the credential store, never in
// servers.json, and never written to an export (which drops every field
// named here, whatever else it drops).
inline constexpr const char* kServerSecretFields[] = {"password", "lm_admin_password"};

// The fields a user gives a record: the add form and the editor.
struct ServerFields {
  std::string name;
  std::string ip;
  int port = 22;
  std::string login;
  std::string password;
  std::string lm_admin;
  std::string lm_admin_password;
};

// One server record. Records are shared between the UI thread and workers;
// every access to the fields takes the record's own guard. The record keeps
// its fields as servers.json holds them (their order and kinds, and fields
// this program does not know), so that a save writes back what it read;
// only this class reads them by name.
class Server {
 public:
  explicit Server(Json fields = Json::object());
  // A record added by the user: these fields, no comment, never checked.
  static std::shared_ptr<Server> added(const ServerFields& fields);

  // The record as servers.json holds it, secrets included.
  Json snapshot() const;

  // The fields as texts: the string itself, "" when absent or null, else
  // its compact JSON form.
  std::string name() const;
  std::string ip() const;
  std::string login() const;
  std::string password() const;
  std::string comment() const;
  std::string last_check() const;  // "%Y-%m-%d %H:%M:%S" of the last probe that reached it; "" before
  std::string lm_admin() const;
  std::string lm_admin_password() const;
  // `port` as a number; 22 when absent, not a whole number or outside
  // 1..65535 (said once per bad value on the console).
  int port() const;
  // Whether `ip` is a text and exactly this one (lookups by IP).
  bool has_ip(const std::string& ip) const;

  void set_name(const std::string& name);
  void set_ip(const std::string& ip);
  void set_login(const std::string& login);
  void set_password(const std::string& password);
  void set_port(int port);
  void set_comment(const std::string& comment);
  void set_last_check(const std::string& stamp);
  void set_lm_admin(const std::string& name);
  void set_lm_admin_password(const std::string& password);
  // The editor's save: every field under one hold of the guard, so that no
  // reader sees a record half old and half new.
  void edit(const ServerFields& fields);

  // Secret fields whose store entry could not be read at load, or is still
  // being read: they are not written. An empty value set later leaves them
  // so, and the store keeps what it holds.
  bool secret_unknown(const std::string& field) const;
  void mark_secret_unknown(const std::string& field);
  // A field the store's thread is reading; `gate` opens when it is done.
  void mark_secret_pending(const std::string& field, std::shared_ptr<SecretGate> gate);
  // Hands over what the store answered, unless a value was set meanwhile.
  void resolve_secret(const std::string& field, const SecretRead& read);
  // Blocks until the secrets read at load are in the record. For workers.
  void wait_secrets() const;

 private:
  // The field's value, or null when the record has none.
  Json get(const std::string& key) const;
  std::string text(const std::string& key) const;
  void set(const std::string& key, Json value);
  void set_locked(const std::string& key, const Json& value);  // under mu_

  mutable std::mutex mu_;
  Json fields_;
  std::set<std::string> unknown_secrets_;
  std::set<std::string> pending_secrets_;
  std::shared_ptr<SecretGate> gate_;
  mutable std::string warned_port_;  // the bad port value last reported

  friend class Registry;
  // Where the store keeps this record's secrets since the last save or the
  // load: its IP and its rank among the records of that IP then. The
  // registry's own, under its save lock.
  std::optional<std::pair<std::string, int>> stored_as_;
};

using ServerPtr = std::shared_ptr<Server>;

// Connection data read from a record at the start of an operation (on a
// worker: it waits for the record's secrets).
struct ConnParams {
  std::string ip;
  int port = 22;
  std::string login;
  std::string password;
};
ConnParams conn_params(const Server& s);

// Completes each record in place with the missing fields and returns it.
Json& migrate_db(Json& records);

class Registry {
 public:
  Registry(std::filesystem::path file, Credentials* credentials);
  // Writes what a batch left unwritten.
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Replaces the registry with the file's content (or the working
  // directory's servers.json when the data directory has none) and saves.
  void load();
  // Writes the registry and its secrets. Never fails (console line).
  void save();
  // A record changed by a probe. While a batch runs (BatchSaves), the
  // batch's changes are written together: at most one write a second, the
  // first one at once, and the last at the batch's end; outside a batch,
  // this is save(). A save() meanwhile (a user's edit) writes them too.
  void save_update();
  // Held by a batch of probes for as long as it runs; its end writes what
  // is still unwritten before the batch is reported done.
  class BatchSaves {
   public:
    explicit BatchSaves(Registry& r);
    ~BatchSaves();
    BatchSaves(const BatchSaves&) = delete;
    BatchSaves& operator=(const BatchSaves&) = delete;

   private:
    Registry& r_;
  };
  // Writes now if an update is still unwritten; else waits for a write
  // under way. Any thread.
  void flush();
  // How many times servers.json was written in this run (for benchmarks).
  size_t writes() const { return writes_; }

  std::vector<ServerPtr> list() const;
  ServerPtr find_by_ip(const std::string& ip) const;
  // Whether this record is (still) in the registry.
  bool contains(const ServerPtr& server) const;
  // Another record than `self` whose IP is exactly `ip`.
  bool ip_taken(const std::string& ip, const Server* self = nullptr) const;
  // The IPs that more than one record has (a list from an older program),
  // each once, in registry order.
  std::vector<std::string> duplicate_ips() const;
  void append(ServerPtr server);
  // Removes every record with this IP; returns how many went.
  size_t remove_ip(const std::string& ip);
  // Removes these records (and no other with the same IP); returns how many
  // went.
  size_t remove(const std::vector<ServerPtr>& records);

  const std::filesystem::path& file() const { return file_; }
  // The file was there at the latest load but could not be used (UI
  // thread: set by load only).
  const std::optional<LoadProblem>& load_problem() const { return load_problem_; }

 private:
  std::filesystem::path file_;
  Credentials* credentials_;
  mutable std::mutex list_mu_;
  std::mutex save_lock_;  // serialises writes of servers.json
  std::vector<ServerPtr> servers_;
  // The file could not be read at load, nor copied: the first save moves it
  // aside before it writes a new one.
  bool backup_pending_ = false;
  std::optional<LoadProblem> load_problem_;
  // The file could not be used at load, so the store may hold the secrets of
  // records that only that file (and its backup copy) knows: for this run a
  // save deletes only the entries of records it saw leave the registry.
  bool keep_unknown_entries_ = false;
  // The entries the last successful clean-up left; none before the first
  // save, which therefore always cleans up.
  std::optional<std::vector<ServerSecretId>> kept_;

  // Coalesced saves of a batch: the flusher writes at most once a second
  // while updates come in.
  void flusher();
  std::mutex soon_mu_;
  std::condition_variable soon_cv_;
  int batches_ = 0;       // BatchSaves alive
  bool dirty_ = false;    // an update not yet taken by a save
  bool stopping_ = false;
  std::chrono::steady_clock::time_point last_write_{};
  std::thread flusher_;
  std::atomic<size_t> writes_{0};
};

}  // namespace tavrix
