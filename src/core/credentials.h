// Where the program's secrets live: the credential store entries of the two
// secret settings and of each server record's two secret fields.
//
// The store is only ever used from one thread of its own: a keyring may be
// slow, or locked and waiting for the user to answer a prompt, and the
// window never waits for it. Loading and saving hand their work to that
// thread; what needs a secret waits for it there (SecretGate).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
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

// Opens once, when the secrets read at start-up have been handed over (or
// found unreadable); whoever needs them waits here, never the UI thread.
class SecretGate {
 public:
  void open();
  bool is_open() const;
  void wait() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool open_ = false;
};

class Credentials {
 public:
  // Takes the system store. When it cannot be reached, or its one prompt of
  // the run is cancelled, or it refuses a write, secrets stay in memory for
  // the rest of the run: one console line, one call of on_memory_only, and
  // the store is not asked again.
  explicit Credentials(std::unique_ptr<SecretStore> store);
  // Runs what is queued, then ends the store's thread.
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  // ---- Queued to the store's thread, in order; they never wait.
  using SettingReads = std::map<std::string, SecretRead>;
  using ServerReads = std::map<ServerSecretId, SecretRead>;
  // One query for all of them; `done` runs on the store's thread with an
  // answer for every name or id asked for.
  void load_settings(std::vector<std::string> names, std::function<void(const SettingReads&)> done);
  void load_servers(std::vector<ServerSecretId> ids, std::function<void(const ServerReads&)> done);
  // Each value is written unless the store is known to hold it already; an
  // empty one removes its entry instead (no entry holds an empty secret).
  void store_settings(std::vector<std::pair<std::string, std::string>> values);
  void store_servers(std::vector<std::pair<ServerSecretId, std::string>> values);
  void remove_servers(std::vector<ServerSecretId> ids);
  // Moves entries: every `from` is read first, then written to its `to`
  // (an absent `from` removes the `to`; an unreadable one leaves it), so
  // that records whose rank among the records of one IP changed keep their
  // own secrets, even where a secret never reached memory.
  void move_servers(std::vector<std::pair<ServerSecretId, ServerSecretId>> moves);
  // Deletes every server entry that is not in `keep`.
  void keep_only_servers(std::vector<ServerSecretId> keep);
  // Runs `fn` on the store's thread once everything queued before it ran.
  void then(std::function<void()> fn);
  // Waits until everything queued so far has run.
  void settle();
  // The same for at most `limit`; false when the store is still busy (a
  // prompt waiting for the user, a keyring that does not answer).
  bool settle_for(std::chrono::milliseconds limit);

  // Called once, on the store's thread, when secrets become memory-only.
  void on_memory_only(std::function<void()> fn);
  bool memory_only() const { return memory_only_; }

  // ---- Synchronous: queued like the rest, and the caller waits for the
  // answer. For workers and tests; never for the UI thread.
  SecretRead read_setting(const std::string& name);
  bool write_setting(const std::string& name, const std::string& value);
  SecretRead read_server(const ServerSecretId& id);
  bool write_server(const ServerSecretId& id, const std::string& value);
  bool remove_server(const ServerSecretId& id);
  // Returns false when the store could not be listed.
  bool prune_servers(const std::vector<ServerSecretId>& keep);
  bool store_reachable();

 private:
  void post(std::function<void()> job);
  void run();
  // On the store's thread only:
  SecretStore* usable();
  void check_refused();
  void go_memory_only(const char* console_line);
  SecretRead do_read(const SecretKey& key);
  bool do_write(const SecretKey& key, const std::string& label, const std::string& value);
  bool do_remove(const SecretKey& key);
  void drop_if_empty(const SecretKey& key, SecretRead& r);
  bool do_prune(const std::vector<ServerSecretId>& keep);
  std::optional<SecretEntries> do_read_all(const SecretKey& match);

  std::unique_ptr<SecretStore> store_;
  std::atomic<bool> memory_only_{false};
  bool checked_available_ = false;
  // What the store holds as far as this run knows: a value, or nullopt for
  // "no entry". Keys not here are unknown. Store's thread only.
  std::map<SecretKey, std::optional<std::string>> known_;
  // Every server entry the store holds, as far as this run knows: the
  // start-up read lists them all, and this run's writes and removals keep
  // the list, so a clean-up needs no second listing of the whole store.
  // nullopt when unknown (not listed yet, or a write or removal failed).
  std::optional<std::set<SecretKey>> server_entries_;
  void note_server_entry(const SecretKey& key, bool there, bool ok);

  std::mutex cb_mu_;
  std::function<void()> memory_only_cb_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrix
