#include "core/credentials.h"

#include <algorithm>
#include <future>

#include "core/console.h"

namespace tavrix {

namespace {

// Entries are found by comparing the whole key, so changing an attribute here would make the
// stored secrets unreachable. "kind" alone serves as the filter for reading all settings at once.
SecretKey setting_key(const std::string& name) { return {{"kind", "setting"}, {"name", name}}; }

SecretKey server_key(const ServerSecretId& id) {
  return {{"kind", "server"},
          {"ip", id.ip},
          {"occurrence", std::to_string(id.occurrence)},
          {"field", id.field}};
}

std::string setting_label(const std::string& name) { return "Таврикс: " + name; }

std::string server_label(const ServerSecretId& id) {
  // The occurrence counts from zero but is shown from one: 0 adds nothing, 1 adds " #2".
  return "Таврикс: " + id.field + " " + id.ip +
         (id.occurrence ? " #" + std::to_string(id.occurrence + 1) : "");
}

const char kUnreachableLine[] =
    "Внимание: хранилище паролей недоступно; пароли и токены хранятся только в памяти до "
    "закрытия программы и не записываются в файлы.";
const char kWriteRefusedLine[] =
    "Внимание: хранилище паролей не приняло запись; пароли и токены, изменённые в этом "
    "запуске, хранятся только в памяти до закрытия программы.";

// The entries of one query by key, for one look-up per key: a thousand
// servers' secrets are not a thousand passes over the whole answer. Where
// several entries share a key, a readable one stands.
using EntryIndex = std::map<SecretKey, SecretRead>;
EntryIndex index_entries(const std::optional<SecretEntries>& all) {
  EntryIndex out;
  if (!all) return out;
  for (const auto& [k, r] : *all) {
    auto [it, fresh] = out.try_emplace(k, r);
    if (!fresh && it->second.status != SecretLookup::Found) it->second = r;
  }
  return out;
}

// The answer for `key` among the entries of one query.
SecretRead pick(const std::optional<SecretEntries>& all, const EntryIndex& index, const SecretKey& key) {
  if (!all) return {SecretLookup::Failed, {}};
  auto it = index.find(key);
  return it == index.end() ? SecretRead{SecretLookup::Absent, {}} : it->second;
}

}  // namespace

// ---- SecretGate

void SecretGate::open() {
  {
    std::lock_guard lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

bool SecretGate::is_open() const {
  std::lock_guard lock(mu_);
  return open_;
}

void SecretGate::wait() const {
  std::unique_lock lock(mu_);
  // The predicate covers a gate opened before the call as well as spurious wake-ups. Nothing here
  // closes the gate again.
  cv_.wait(lock, [this] { return open_; });
}

// ---- Credentials: the queue

Credentials::Credentials(std::unique_ptr<SecretStore> store) : store_(std::move(store)) {
  // Started in the body, when all members are constructed, because run() uses them at once.
  thread_ = std::thread([this] { run(); });
}

// Jobs already queued still run before the join, so pending writes reach the store.
Credentials::~Credentials() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Credentials::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(job));
  }
  cv_.notify_all();
}

void Credentials::run() {
  for (;;) {
    // Local to each turn, so what a job captured is released before the thread waits for the next
    // one.
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything ran
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      // Runs without the lock, so a job may post further jobs. An exception costs that job alone;
      // the thread goes on.
      job();
    } catch (const std::exception& e) {
      safe_print(std::string("Ошибка хранилища паролей: ") + e.what());
    } catch (...) {
      safe_print("Ошибка хранилища паролей");
    }
  }
}

void Credentials::then(std::function<void()> fn) { post(std::move(fn)); }

void Credentials::settle() {
  // On the store's own thread the marker job could not run until this call returned, so waiting
  // would never end.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  std::promise<void> done;
  auto f = done.get_future();
  post([&done] { done.set_value(); });
  f.wait();
}

bool Credentials::settle_for(std::chrono::milliseconds limit) {
  if (std::this_thread::get_id() == thread_.get_id()) return true;
  // Shared with the job: it may run after this call gave up waiting.
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  post([done] { done->set_value(); });
  // On false the marker is still queued, and so is the work before it; nothing is cancelled.
  return f.wait_for(limit) == std::future_status::ready;
}

// Register before the store is first used: a callback set after the switch to memory-only is not
// called.
void Credentials::on_memory_only(std::function<void()> fn) {
  std::lock_guard lock(cb_mu_);
  memory_only_cb_ = std::move(fn);
}

// ---- On the store's thread

void Credentials::go_memory_only(const char* console_line) {
  // The exchange lets the first reason through and silences later ones, so the console line and
  // the callback come at most once.
  if (memory_only_.exchange(true)) return;
  safe_print(console_line);
  std::function<void()> cb;
  {
    std::lock_guard lock(cb_mu_);
    // Copied under the lock but called outside it, so the callback may itself call on_memory_only.
    // It runs on the store's thread.
    cb = memory_only_cb_;
  }
  if (cb) cb();
}

// The store, while it may still be asked; nullptr once secrets are
// memory-only for the run.
SecretStore* Credentials::usable() {
  if (memory_only_) return nullptr;
  // Availability is asked once, at the first operation and not at construction. A null store
  // counts as unavailable.
  if (!checked_available_) {
    checked_available_ = true;
    if (!store_ || !store_->available()) go_memory_only(kUnreachableLine);
  }
  return memory_only_ ? nullptr : store_.get();
}

// A cancelled prompt ends the use of the store for the run: nothing asks
// the user again until the next start.
void Credentials::check_refused() {
  if (store_ && store_->refused()) go_memory_only(kUnreachableLine);
}

SecretRead Credentials::do_read(const SecretKey& key) {
  SecretStore* s = usable();
  if (!s) return {SecretLookup::Failed, {}};
  SecretRead r = s->read(key);
  // Has to follow every store call, since any of them may bring up the prompt. The answer just
  // read is still returned.
  check_refused();
  // In known_ a value means the store holds it, nullopt that it has no such entry, and a missing
  // key that nothing is known. Recording an absence also clears an old value, which would
  // otherwise make do_write skip a needed write.
  if (r.status == SecretLookup::Found) known_[key] = r.value;
  else if (r.status == SecretLookup::Absent) known_[key] = std::nullopt;
  return r;
}

std::optional<SecretEntries> Credentials::do_read_all(const SecretKey& match) {
  SecretStore* s = usable();
  if (!s) return std::nullopt;
  auto all = s->read_all(match);
  check_refused();
  if (all)
    for (const auto& [k, r] : *all)
      if (r.status == SecretLookup::Found) known_[k] = r.value;
  return all;
}

bool Credentials::do_write(const SecretKey& key, const std::string& label, const std::string& value) {
  auto k = known_.find(key);
  // An empty secret is no entry at all: what it had goes.
  if (value.empty()) {
    if (k != known_.end() && !k->second) return true;  // none there already
    return do_remove(key);
  }
  if (k != known_.end() && k->second == value) return true;  // the store holds it already
  SecretStore* s = usable();
  if (!s) return false;
  const bool ok = s->write(key, label, value);
  check_refused();
  note_server_entry(key, true, ok);
  if (ok) {
    known_[key] = value;
  } else {
    known_.erase(key);
    // A store that answers but keeps nothing is not asked again in this run.
    go_memory_only(kWriteRefusedLine);
  }
  return ok;
}

bool Credentials::do_remove(const SecretKey& key) {
  SecretStore* s = usable();
  if (!s) return false;
  const bool ok = s->remove(key);
  check_refused();
  note_server_entry(key, false, ok);
  if (ok) known_[key] = std::nullopt;
  else known_.erase(key);
  return ok;
}

void Credentials::note_server_entry(const SecretKey& key, bool there, bool ok) {
  if (!server_entries_) return;
  auto kind = key.find("kind");
  if (kind == key.end() || kind->second != "server") return;
  if (!ok) server_entries_.reset();  // what the store did is not known
  else if (there) server_entries_->insert(key);
  else server_entries_->erase(key);
}

bool Credentials::do_prune(const std::vector<ServerSecretId>& keep) {
  SecretStore* s = usable();
  if (!s) return false;
  std::optional<std::vector<SecretKey>> all;
  if (server_entries_) {
    all.emplace(server_entries_->begin(), server_entries_->end());
  } else {
    all = s->list({{"kind", "server"}});
    check_refused();
    if (!all) return false;
    server_entries_.emplace(all->begin(), all->end());
  }
  std::vector<SecretKey> keep_keys;
  keep_keys.reserve(keep.size());
  for (const auto& id : keep) keep_keys.push_back(server_key(id));
  std::sort(keep_keys.begin(), keep_keys.end());
  bool ok = true;
  for (const auto& k : *all) {
    if (std::binary_search(keep_keys.begin(), keep_keys.end(), k)) continue;
    ok = do_remove(k) && ok;
  }
  return ok;
}

// An entry that holds an empty secret (written by earlier versions) stands
// for no secret: it is removed, and read as absent.
void Credentials::drop_if_empty(const SecretKey& key, SecretRead& r) {
  if (r.status != SecretLookup::Found || !r.value.empty()) return;
  do_remove(key);
  r = SecretRead{SecretLookup::Absent, {}};
}

// ---- Queued operations

void Credentials::load_settings(std::vector<std::string> names,
                                std::function<void(const SettingReads&)> done) {
  post([this, names = std::move(names), done = std::move(done)] {
    const auto all = do_read_all({{"kind", "setting"}});
    const EntryIndex index = index_entries(all);
    SettingReads out;
    for (const auto& n : names) {
      const SecretKey key = setting_key(n);
      SecretRead r = pick(all, index, key);
      drop_if_empty(key, r);
      if (all && r.status == SecretLookup::Absent) known_[key] = std::nullopt;
      out[n] = std::move(r);
    }
    done(out);
  });
}

void Credentials::load_servers(std::vector<ServerSecretId> ids,
                               std::function<void(const ServerReads&)> done) {
  post([this, ids = std::move(ids), done = std::move(done)] {
    std::optional<SecretEntries> all;
    if (!ids.empty()) all = do_read_all({{"kind", "server"}});
    const EntryIndex index = index_entries(all);
    if (all) {
      server_entries_.emplace();
      for (const auto& [key, read] : index) server_entries_->insert(key);
    }
    ServerReads out;
    for (const auto& id : ids) {
      const SecretKey key = server_key(id);
      SecretRead r = pick(all, index, key);
      drop_if_empty(key, r);
      if (all && r.status == SecretLookup::Absent) known_[key] = std::nullopt;
      out[id] = std::move(r);
    }
    done(out);
  });
}

void Credentials::store_settings(std::vector<std::pair<std::string, std::string>> values) {
  post([this, values = std::move(values)] {
    // The results are dropped: a refused write shows through the console line and the memory-only
    // callback.
    for (const auto& [name, value] : values) do_write(setting_key(name), setting_label(name), value);
  });
}

void Credentials::store_servers(std::vector<std::pair<ServerSecretId, std::string>> values) {
  post([this, values = std::move(values)] {
    for (const auto& [id, value] : values) do_write(server_key(id), server_label(id), value);
  });
}

void Credentials::remove_servers(std::vector<ServerSecretId> ids) {
  post([this, ids = std::move(ids)] {
    for (const auto& id : ids) do_remove(server_key(id));
  });
}

void Credentials::move_servers(std::vector<std::pair<ServerSecretId, ServerSecretId>> moves) {
  post([this, moves = std::move(moves)] {
    std::vector<SecretRead> reads;
    reads.reserve(moves.size());
    for (const auto& m : moves) reads.push_back(do_read(server_key(m.first)));
    for (size_t i = 0; i < moves.size(); ++i) {
      const ServerSecretId& to = moves[i].second;
      if (reads[i].status == SecretLookup::Found) do_write(server_key(to), server_label(to), reads[i].value);
      else if (reads[i].status == SecretLookup::Absent) do_remove(server_key(to));
    }
  });
}

void Credentials::keep_only_servers(std::vector<ServerSecretId> keep) {
  // Queued behind earlier store_servers calls, so their entries are written before the clean-up
  // looks at the list.
  post([this, keep = std::move(keep)] { do_prune(keep); });
}

// ---- Synchronous helpers

namespace {

// Runs `fn` on the store's thread and waits for its answer. The promise is
// kept on every path: a job that throws answers `failed` (and is told on the
// console), and a caller on the store's own thread, which would wait for
// itself for ever, gets `failed` at once.
template <typename T, typename F>
T ask(Credentials& c, std::thread::id store_thread, T failed, F&& fn) {
  if (std::this_thread::get_id() == store_thread) {
    safe_print("Хранилище паролей: запрос из его собственного потока не ждёт сам себя");
    return failed;
  }
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  c.then([p, &fn, failed] {
    try {
      p->set_value(fn());
    } catch (const std::exception& e) {
      safe_print(std::string("Ошибка хранилища паролей: ") + e.what());
      p->set_value(failed);
    } catch (...) {
      safe_print("Ошибка хранилища паролей");
      p->set_value(failed);
    }
  });
  try {
    return f.get();
  } catch (const std::future_error&) {  // the job was dropped unrun
    return failed;
  }
}

const SecretRead kReadFailed{SecretLookup::Failed, {}};

}  // namespace

SecretRead Credentials::read_setting(const std::string& name) {
  return ask<SecretRead>(*this, thread_.get_id(), kReadFailed,
                         [&] { return do_read(setting_key(name)); });
}

bool Credentials::write_setting(const std::string& name, const std::string& value) {
  return ask<bool>(*this, thread_.get_id(), false,
                   [&] { return do_write(setting_key(name), setting_label(name), value); });
}

SecretRead Credentials::read_server(const ServerSecretId& id) {
  return ask<SecretRead>(*this, thread_.get_id(), kReadFailed,
                         [&] { return do_read(server_key(id)); });
}

bool Credentials::write_server(const ServerSecretId& id, const std::string& value) {
  return ask<bool>(*this, thread_.get_id(), false,
                   [&] { return do_write(server_key(id), server_label(id), value); });
}

bool Credentials::remove_server(const ServerSecretId& id) {
  return ask<bool>(*this, thread_.get_id(), false, [&] { return do_remove(server_key(id)); });
}

bool Credentials::prune_servers(const std::vector<ServerSecretId>& keep) {
  return ask<bool>(*this, thread_.get_id(), false, [&] { return do_prune(keep); });
}

bool Credentials::store_reachable() {
  return ask<bool>(*this, thread_.get_id(), false, [&] { return usable() != nullptr; });
}

}  // namespace tavrix
