// A little over the usual size: the record (its fields, its secrets' states)
// and the list that loads and saves it (migration, secrets moved to the
// store, whole atomic saves, batched saves) share the record's file form,
// which nothing outside this file reads by key.
#include "core/registry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <map>
#include <set>

#include "core/console.h"
#include "core/save_failures.h"
#include "platform/files.h"

namespace tavrix {

namespace fs = std::filesystem;

namespace {

const auto& kSecretFields = kServerSecretFields;
static_assert(std::size(kServerSecretFields) == 2, "the records keep two secrets");

// The fields' names in servers.json.
constexpr const char* kName = "name";
constexpr const char* kIp = "ip";
constexpr const char* kPort = "port";
constexpr const char* kLogin = "login";
constexpr const char* kPassword = "password";
constexpr const char* kComment = "comment";
constexpr const char* kLastCheck = "last_check";
constexpr const char* kLmAdmin = "lm_admin";
constexpr const char* kLmAdminPassword = "lm_admin_password";
static_assert(std::string_view(kServerSecretFields[0]) == kPassword &&
                  std::string_view(kServerSecretFields[1]) == kLmAdminPassword,
              "the secrets are the two passwords");

}  // namespace

// ---- Server

Server::Server(Json fields) : fields_(std::move(fields)) {
  // The other methods look up keys in fields_, so it must be an object whatever was passed in.
  if (!fields_.is_object()) fields_ = Json::object();
}

std::shared_ptr<Server> Server::added(const ServerFields& f) {
  Json record = Json::object();
  record[kName] = f.name;
  record[kIp] = f.ip;
  record[kPort] = f.port;
  record[kLogin] = f.login;
  record[kPassword] = f.password;
  record[kComment] = "";
  record[kLastCheck] = nullptr;
  record[kLmAdmin] = f.lm_admin;
  record[kLmAdminPassword] = f.lm_admin_password;
  return std::make_shared<Server>(std::move(record));
}

Json Server::snapshot() const {
  std::lock_guard lock(mu_);
  return fields_;
}

// Returns a copy, so nothing refers into fields_ once the lock is released. A missing key reads as
// null.
Json Server::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = fields_.find(key);
  return it == fields_.end() ? Json() : *it;
}

std::string Server::text(const std::string& key) const { return json_text(get(key)); }

std::string Server::name() const { return text(kName); }
std::string Server::ip() const { return text(kIp); }
std::string Server::login() const { return text(kLogin); }
std::string Server::password() const { return text(kPassword); }
std::string Server::comment() const { return text(kComment); }
std::string Server::last_check() const { return text(kLastCheck); }
std::string Server::lm_admin() const { return text(kLmAdmin); }
std::string Server::lm_admin_password() const { return text(kLmAdminPassword); }

bool Server::has_ip(const std::string& ip) const {
  std::lock_guard lock(mu_);
  auto it = fields_.find(kIp);
  return it != fields_.end() && it->is_string() && it->get_ref<const std::string&>() == ip;
}

void Server::set_name(const std::string& name) { set(kName, name); }
void Server::set_ip(const std::string& ip) { set(kIp, ip); }
void Server::set_login(const std::string& login) { set(kLogin, login); }
void Server::set_password(const std::string& password) { set(kPassword, password); }
void Server::set_port(int port) { set(kPort, port); }
void Server::set_comment(const std::string& comment) { set(kComment, comment); }
void Server::set_last_check(const std::string& stamp) { set(kLastCheck, stamp); }
void Server::set_lm_admin(const std::string& name) { set(kLmAdmin, name); }
void Server::set_lm_admin_password(const std::string& password) { set(kLmAdminPassword, password); }

int Server::port() const {
  const Json v = get(kPort);
  std::optional<long long> p;
  if (v.is_number_integer()) {
    p = v.get<std::int64_t>();
  } else if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u <= 65535) p = static_cast<long long>(u);
  } else if (v.is_number_float()) {
    // Compared as a double first: a cast of 1e10 to an integer is undefined.
    const double d = v.get<double>();
    if (d >= 1 && d <= 65535 && d == std::floor(d)) p = static_cast<long long>(d);
  } else if (v.is_string()) {
    try {
      size_t used = 0;
      const std::string s = v.get<std::string>();
      const long long n = std::stoll(s, &used);
      if (used == s.size()) p = n;
    } catch (...) {
    }
  }
  if (p && *p >= 1 && *p <= 65535) return static_cast<int>(*p);
  // As written: a number too large for 64 bits keeps its digits.
  const std::string shown = dump_json(v);
  {
    std::lock_guard lock(mu_);
    if (warned_port_ == shown) return 22;
    warned_port_ = shown;
  }
  safe_print("Внимание: порт " + shown + " сервера " + ip() +
              " не является числом от 1 до 65535; используется порт 22");
  return 22;
}

// A secret whose store entry could not be read stays unknown (and is not
// written) until it is given a non-empty value: an editor that shows it blank
// and saves it blank has not meant to erase it.
void Server::set_locked(const std::string& key, const Json& value) {
  // The caller holds mu_. Only an empty string leaves the marks in place; null or any other value
  // counts as given and clears them.
  fields_[key] = value;
  if (!(value.is_string() && value.get_ref<const std::string&>().empty())) {
    unknown_secrets_.erase(key);
    pending_secrets_.erase(key);
  }
}

void Server::set(const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  set_locked(key, value);
}

void Server::edit(const ServerFields& f) {
  std::lock_guard lock(mu_);
  set_locked(kName, f.name);
  set_locked(kIp, f.ip);
  set_locked(kPort, f.port);
  set_locked(kLogin, f.login);
  set_locked(kPassword, f.password);
  set_locked(kLmAdmin, f.lm_admin);
  set_locked(kLmAdminPassword, f.lm_admin_password);
}

bool Server::secret_unknown(const std::string& field) const {
  std::lock_guard lock(mu_);
  return unknown_secrets_.count(field) != 0 || pending_secrets_.count(field) != 0;
}

void Server::mark_secret_pending(const std::string& field, std::shared_ptr<SecretGate> gate) {
  std::lock_guard lock(mu_);
  pending_secrets_.insert(field);
  gate_ = std::move(gate);
}

void Server::resolve_secret(const std::string& field, const SecretRead& read) {
  std::lock_guard lock(mu_);
  if (!pending_secrets_.erase(field)) return;  // set meanwhile: that value stands
  // With any other status the field keeps its present value and the secret counts as known from
  // here on.
  if (read.status == SecretLookup::Found) fields_[field] = read.value;
  else if (read.status == SecretLookup::Failed) unknown_secrets_.insert(field);
}

void Server::wait_secrets() const {
  std::shared_ptr<SecretGate> gate;
  {
    std::lock_guard lock(mu_);
    // The gate is copied out and the lock released before waiting. resolve_secret needs mu_ on the
    // way to opening the gate, so waiting with the lock held would deadlock.
    gate = gate_;
  }
  if (gate) gate->wait();
}

void Server::mark_secret_unknown(const std::string& field) {
  std::lock_guard lock(mu_);
  unknown_secrets_.insert(field);
}

ConnParams conn_params(const Server& s) {
  s.wait_secrets();
  // One copy, so an edit made meanwhile is seen whole or not at all.
  const Server copy(s.snapshot());
  ConnParams p;
  p.ip = copy.ip();
  p.port = copy.port();
  p.login = copy.login();
  p.password = copy.password();
  return p;
}

Json& migrate_db(Json& records) {
  if (!records.is_array()) return records;
  for (auto& r : records) {
    if (!r.is_object()) continue;
    if (!r.contains(kName)) r[kName] = r.contains(kIp) ? r[kIp] : Json();
    if (!r.contains(kPort)) r[kPort] = 22;
    if (!r.contains(kComment)) r[kComment] = "";
    if (!r.contains(kLogin)) r[kLogin] = "";
    if (!r.contains(kPassword)) r[kPassword] = "";
    if (!r.contains(kLastCheck)) r[kLastCheck] = nullptr;
    if (!r.contains(kLmAdmin)) r[kLmAdmin] = "";
    if (!r.contains(kLmAdminPassword)) r[kLmAdminPassword] = "";
  }
  return records;
}

// ---- Registry

Registry::Registry(fs::path file, Credentials* credentials)
    : file_(std::move(file)), credentials_(credentials) {}

Registry::~Registry() {
  {
    std::lock_guard lock(soon_mu_);
    stopping_ = true;
  }
  soon_cv_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  flush();
}

Registry::BatchSaves::BatchSaves(Registry& r) : r_(r) {
  std::lock_guard lock(r_.soon_mu_);
  ++r_.batches_;
}

Registry::BatchSaves::~BatchSaves() {
  {
    std::lock_guard lock(r_.soon_mu_);
    --r_.batches_;
  }
  r_.flush();
}

void Registry::save_update() {
  {
    std::lock_guard lock(soon_mu_);
    if (batches_ > 0 && !stopping_) {
      dirty_ = true;
      if (!flusher_.joinable()) flusher_ = std::thread([this] { flusher(); });
      soon_cv_.notify_all();
      return;
    }
  }
  save();
}

void Registry::flush() {
  bool dirty;
  {
    std::lock_guard lock(soon_mu_);
    dirty = dirty_;
  }
  if (dirty) {
    save();
  } else {
    // A write that took the updates may still be under way.
    std::lock_guard wait(save_lock_);
  }
}

// A second after the previous write, whatever came in since is written
// together; the first update after a quiet second goes out at once.
void Registry::flusher() {
  std::unique_lock lock(soon_mu_);
  for (;;) {
    soon_cv_.wait(lock, [this] { return stopping_ || dirty_; });
    if (stopping_) return;
    const auto due = last_write_ + std::chrono::seconds(1);
    if (soon_cv_.wait_until(lock, due, [this] { return stopping_; })) return;
    if (!dirty_) continue;  // a save took them meanwhile
    lock.unlock();
    save();
    lock.lock();
  }
}

void Registry::load() {
  {
    std::lock_guard lock(list_mu_);
    servers_.clear();
  }
  ReadResult r = read_file(file_);
  bool own_file = true;
  if (r.status == ReadStatus::Missing) {
    own_file = false;
    if (auto alt = working_dir_fallback(file_)) r = read_file(*alt);
  }
  std::optional<Json> read;
  std::string parse_error;
  if (r.status == ReadStatus::Ok) read = parse_file_json(r.bytes, &parse_error);
  load_problem_.reset();
  if (!read || !read->is_array()) {
    // Nothing usable: the registry stays empty and the file is left alone
    // until the first change replaces it. A copy of it is kept now; one that
    // cannot even be read is moved aside by that first save instead.
    if (own_file && r.status != ReadStatus::Missing) {
      keep_unknown_entries_ = true;
      load_problem_ = LoadProblem{"Список серверов", path_to_utf8(file_),
                                  load_problem_reason(r.status == ReadStatus::Ok ? "" : r.error, parse_error,
                                                      "список"),
                                  "", "Список серверов в окне пуст"};
      // Left alone until a change, the file is found again at every start:
      // one copy of the same bytes is enough.
      std::optional<fs::path> copy =
          r.status == ReadStatus::Ok ? find_backup_copy(file_, r.bytes) : std::nullopt;
      if (copy) {
        load_problem_->kept = path_to_utf8(*copy);
      } else if ((copy = keep_backup_copy(file_))) {
        load_problem_->kept = path_to_utf8(*copy);
        safe_print("Внимание: список серверов " + path_to_utf8(file_) +
                    " не удалось прочитать; его копия сохранена в " + path_to_utf8(*copy));
      } else {
        backup_pending_ = true;
      }
    }
    return;
  }

  Json records = Json::array();
  for (auto& el : *read)
    if (el.is_object() && el.contains(kIp)) records.push_back(el);

  // Which secrets the file itself carried (its value stands).
  std::vector<std::array<bool, 2>> carried(records.size());
  for (size_t i = 0; i < records.size(); ++i)
    for (int f = 0; f < 2; ++f) carried[i][f] = records[i].contains(kSecretFields[f]);
  migrate_db(records);

  // Secrets that the file lacks come from the credential store, on its own
  // thread: the records are usable at once, and whoever needs a secret
  // waits for it (conn_params).
  auto gate = std::make_shared<SecretGate>();
  std::vector<std::pair<ServerSecretId, ServerPtr>> wanted;
  std::map<std::string, int> seen;
  std::vector<ServerPtr> list;
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string ip = json_text(records[i][kIp]);
    const int occurrence = seen[ip]++;
    auto s = std::make_shared<Server>(records[i]);
    s->stored_as_.emplace(ip, occurrence);
    for (int f = 0; f < 2; ++f) {
      const char* field = kSecretFields[f];
      if (carried[i][f] || !credentials_) continue;
      s->mark_secret_pending(field, gate);
      wanted.emplace_back(ServerSecretId{ip, occurrence, field}, s);
    }
    list.push_back(std::move(s));
  }
  if (wanted.empty()) {
    gate->open();
  } else {
    std::vector<ServerSecretId> ids;
    ids.reserve(wanted.size());
    for (const auto& w : wanted) ids.push_back(w.first);
    credentials_->load_servers(std::move(ids), [wanted = std::move(wanted), gate](const Credentials::ServerReads& reads) {
      for (const auto& [id, server] : wanted) {
        auto r = reads.find(id);
        server->resolve_secret(id.field, r == reads.end() ? SecretRead{} : r->second);
      }
      gate->open();
    });
  }
  {
    std::lock_guard lock(list_mu_);
    servers_ = std::move(list);
  }
  save();
}

void Registry::save() {
  std::lock_guard save_lock(save_lock_);
  {
    // Every update made before this point is in the copies below.
    std::lock_guard lock(soon_mu_);
    dirty_ = false;
    last_write_ = std::chrono::steady_clock::now();
  }
  std::vector<ServerPtr> list;
  {
    std::lock_guard lock(list_mu_);
    list = servers_;
  }
  struct Copy {
    Json fields;
    bool unknown[2];
    Server* record;
  };
  std::vector<Copy> copies;
  copies.reserve(list.size());
  for (const auto& s : list)
    copies.push_back({s->snapshot(), {s->secret_unknown(kSecretFields[0]),
                                      s->secret_unknown(kSecretFields[1])}, s.get()});

  if (credentials_) {
    // Queued to the store's thread, which writes only what it does not
    // hold already, so a save after an unchanged load writes nothing.
    std::map<std::string, int> seen;
    std::vector<ServerSecretId> keep;
    std::vector<std::pair<ServerSecretId, std::string>> values;
    // A record whose entries are named after another IP or rank than now
    // (its IP edited, a record of the same IP before it removed) takes the
    // entries it had along where its secret is not in memory to write.
    std::vector<std::pair<ServerSecretId, ServerSecretId>> moves;
    for (const auto& c : copies) {
      const std::string ip = json_text(c.fields.contains(kIp) ? c.fields[kIp] : Json());
      const int occurrence = seen[ip]++;
      const std::optional<std::pair<std::string, int>> was = c.record->stored_as_;
      const bool moved = was && *was != std::make_pair(ip, occurrence);
      c.record->stored_as_.emplace(ip, occurrence);
      for (int f = 0; f < 2; ++f) {
        ServerSecretId id{ip, occurrence, kSecretFields[f]};
        keep.push_back(id);
        // A secret that could not be read (or is still being read) is never
        // overwritten by a blank.
        if (c.unknown[f]) {
          if (moved) moves.emplace_back(ServerSecretId{was->first, was->second, kSecretFields[f]}, id);
          continue;
        }
        values.emplace_back(std::move(id), c.fields.contains(kSecretFields[f])
                                               ? json_text(c.fields[kSecretFields[f]])
                                               : std::string());
      }
    }
    if (!moves.empty()) credentials_->move_servers(std::move(moves));
    if (!values.empty()) credentials_->store_servers(std::move(values));
    if (keep != kept_) {
      if (keep_unknown_entries_) {
        if (kept_) {
          const std::set<ServerSecretId> now(keep.begin(), keep.end());
          std::vector<ServerSecretId> gone;
          for (const auto& id : *kept_)
            if (!now.count(id)) gone.push_back(id);
          if (!gone.empty()) credentials_->remove_servers(std::move(gone));
        }
      } else {
        credentials_->keep_only_servers(keep);
      }
      kept_ = std::move(keep);
    }
  }

  Json file = Json::array();
  for (const auto& c : copies) {
    Json rec = Json::object();
    for (auto it = c.fields.begin(); it != c.fields.end(); ++it)
      if (it.key() != kSecretFields[0] && it.key() != kSecretFields[1]) rec[it.key()] = it.value();
    file.push_back(std::move(rec));
  }

  std::optional<std::string> err;
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) err = ec.message();
  if (!err && backup_pending_) {
    if (fs::exists(fs::symlink_status(file_, ec))) {
      // It could not be read, so it could not be copied: it goes aside
      // whole, or it is not replaced.
      if (auto aside = move_aside(file_)) {
        safe_print("Внимание: список серверов " + path_to_utf8(file_) +
                    " не удалось прочитать; он сохранён как " + path_to_utf8(*aside));
        backup_pending_ = false;
      } else {
        err = "прежний файл, который не удалось прочитать, не удалось отложить в копию";
      }
    } else {
      backup_pending_ = false;
    }
  }
  if (!err) {
    // Unchanged bytes are not written again (a start-up that changes nothing).
    const std::string bytes = dump_file_json(file);
    if (!file_holds(file_, bytes)) {
      err = write_file_atomic(file_, bytes);
      ++writes_;
    }
  }
  if (err)
    safe_print("Внимание: не удалось сохранить список серверов (" + path_to_utf8(file_) + "): " + *err);
  note_save_result("список серверов", path_to_utf8(file_), err);
}

std::vector<ServerPtr> Registry::list() const {
  std::lock_guard lock(list_mu_);
  // The copy shares the Server objects: callers can iterate without the lock and see edits to a
  // server, but not later additions or removals.
  return servers_;
}

ServerPtr Registry::find_by_ip(const std::string& ip) const {
  std::lock_guard lock(list_mu_);
  for (const auto& s : servers_)
    if (s->has_ip(ip)) return s;
  return nullptr;
}

bool Registry::contains(const ServerPtr& server) const {
  std::lock_guard lock(list_mu_);
  return std::find(servers_.begin(), servers_.end(), server) != servers_.end();
}

bool Registry::ip_taken(const std::string& ip, const Server* self) const {
  std::lock_guard lock(list_mu_);
  for (const auto& s : servers_) {
    if (s.get() != self && s->has_ip(ip)) return true;
  }
  return false;
}

std::vector<std::string> Registry::duplicate_ips() const {
  std::lock_guard lock(list_mu_);
  std::map<std::string, int> count;
  std::vector<std::string> out;
  for (const auto& s : servers_)
    if (++count[s->ip()] == 2) out.push_back(s->ip());
  return out;
}

size_t Registry::remove(const std::vector<ServerPtr>& records) {
  std::lock_guard lock(list_mu_);
  const size_t before = servers_.size();
  std::erase_if(servers_, [&](const ServerPtr& s) {
    return std::find(records.begin(), records.end(), s) != records.end();
  });
  return before - servers_.size();
}

void Registry::append(ServerPtr server) {
  std::lock_guard lock(list_mu_);
  // Changes memory only, as does remove_ip; the file and the store follow at the next save().
  servers_.push_back(std::move(server));
}

size_t Registry::remove_ip(const std::string& ip) {
  std::lock_guard lock(list_mu_);
  const size_t before = servers_.size();
  std::erase_if(servers_, [&](const ServerPtr& s) { return s->has_ip(ip); });
  return before - servers_.size();
}

}  // namespace tavrix
