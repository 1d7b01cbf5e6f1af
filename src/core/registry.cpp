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

const char* const kSecretFields[] = {"password", "lm_admin_password"};

}  // namespace

// ---- Server

Server::Server(Json fields) : fields_(std::move(fields)) {
  if (!fields_.is_object()) fields_ = Json::object();
}

Json Server::snapshot() const {
  std::lock_guard lock(mu_);
  return fields_;
}

Json Server::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = fields_.find(key);
  return it == fields_.end() ? Json() : *it;
}

std::string Server::text(const std::string& key) const { return json_text(get(key)); }

int Server::port() const {
  const Json v = get("port");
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
  const std::string shown = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  {
    std::lock_guard lock(mu_);
    if (warned_port_ == shown) return 22;
    warned_port_ = shown;
  }
  safe_print("Внимание: порт " + shown + " сервера " + text("ip") +
              " не является числом от 1 до 65535; используется порт 22");
  return 22;
}

// A secret whose store entry could not be read stays unknown (and is not
// written) until it is given a non-empty value: an editor that shows it blank
// and saves it blank has not meant to erase it.
void Server::set_locked(const std::string& key, const Json& value) {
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

void Server::set_fields(const Json& fields) {
  std::lock_guard lock(mu_);
  for (auto it = fields.begin(); it != fields.end(); ++it) set_locked(it.key(), it.value());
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
  if (read.status == SecretLookup::Found) fields_[field] = read.value;
  else if (read.status == SecretLookup::Failed) unknown_secrets_.insert(field);
}

void Server::wait_secrets() const {
  std::shared_ptr<SecretGate> gate;
  {
    std::lock_guard lock(mu_);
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
  p.ip = copy.text("ip");
  p.port = copy.port();
  p.login = copy.text("login");
  p.password = copy.text("password");
  return p;
}

Json& migrate_db(Json& records) {
  if (!records.is_array()) return records;
  for (auto& r : records) {
    if (!r.is_object()) continue;
    if (!r.contains("name")) r["name"] = r.contains("ip") ? r["ip"] : Json();
    if (!r.contains("port")) r["port"] = 22;
    if (!r.contains("comment")) r["comment"] = "";
    if (!r.contains("login")) r["login"] = "";
    if (!r.contains("password")) r["password"] = "";
    if (!r.contains("last_check")) r["last_check"] = nullptr;
    if (!r.contains("lm_admin")) r["lm_admin"] = "";
    if (!r.contains("lm_admin_password")) r["lm_admin_password"] = "";
  }
  return records;
}

// ---- Registry

Registry::Registry(fs::path file, Credentials* credentials)
    : file_(std::move(file)), credentials_(credentials) {}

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
  if (r.status == ReadStatus::Ok) read = parse_file_json(r.bytes);
  if (!read || !read->is_array()) {
    // Nothing usable: the registry stays empty and the file is left alone
    // until the first change replaces it; keep a copy of it for that moment.
    if (own_file && r.status != ReadStatus::Missing) {
      backup_pending_ = true;
      keep_unknown_entries_ = true;
    }
    return;
  }

  Json records = Json::array();
  for (auto& el : *read)
    if (el.is_object() && el.contains("ip")) records.push_back(el);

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
    const std::string ip = json_text(records[i]["ip"]);
    const int occurrence = seen[ip]++;
    auto s = std::make_shared<Server>(records[i]);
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
  std::vector<ServerPtr> list;
  {
    std::lock_guard lock(list_mu_);
    list = servers_;
  }
  struct Copy {
    Json fields;
    bool unknown[2];
  };
  std::vector<Copy> copies;
  copies.reserve(list.size());
  for (const auto& s : list)
    copies.push_back({s->snapshot(), {s->secret_unknown(kSecretFields[0]),
                                      s->secret_unknown(kSecretFields[1])}});

  if (credentials_) {
    // Queued to the store's thread, which writes only what it does not
    // hold already, so a save after an unchanged load writes nothing.
    std::map<std::string, int> seen;
    std::vector<ServerSecretId> keep;
    std::vector<std::pair<ServerSecretId, std::string>> values;
    for (const auto& c : copies) {
      const std::string ip = json_text(c.fields.contains("ip") ? c.fields["ip"] : Json());
      const int occurrence = seen[ip]++;
      for (int f = 0; f < 2; ++f) {
        ServerSecretId id{ip, occurrence, kSecretFields[f]};
        keep.push_back(id);
        // A secret that could not be read (or is still being read) is never
        // overwritten by a blank.
        if (c.unknown[f]) continue;
        values.emplace_back(std::move(id), c.fields.contains(kSecretFields[f])
                                               ? json_text(c.fields[kSecretFields[f]])
                                               : std::string());
      }
    }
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
    if (fs::exists(file_, ec)) {
      if (auto copy = keep_backup_copy(file_))
        safe_print("Внимание: список серверов " + path_to_utf8(file_) +
                    " не удалось прочитать; его копия сохранена в " + path_to_utf8(*copy));
    }
    backup_pending_ = false;
  }
  if (!err) {
    // Unchanged bytes are not written again (a start-up that changes nothing).
    const std::string bytes = dump_file_json(file);
    if (!file_holds(file_, bytes)) err = write_file_atomic(file_, bytes);
  }
  if (err)
    safe_print("Внимание: не удалось сохранить список серверов (" + path_to_utf8(file_) + "): " + *err);
  note_save_result("список серверов", path_to_utf8(file_), err);
}

std::vector<ServerPtr> Registry::list() const {
  std::lock_guard lock(list_mu_);
  return servers_;
}

ServerPtr Registry::find_by_ip(const std::string& ip) const {
  std::lock_guard lock(list_mu_);
  for (const auto& s : servers_) {
    const Json v = s->get("ip");
    if (v.is_string() && v.get_ref<const std::string&>() == ip) return s;
  }
  return nullptr;
}

void Registry::append(ServerPtr server) {
  std::lock_guard lock(list_mu_);
  servers_.push_back(std::move(server));
}

size_t Registry::remove_ip(const std::string& ip) {
  std::lock_guard lock(list_mu_);
  const size_t before = servers_.size();
  std::erase_if(servers_, [&](const ServerPtr& s) {
    const Json v = s->get("ip");
    return v.is_string() && v.get_ref<const std::string&>() == ip;
  });
  return before - servers_.size();
}

}  // namespace tavrix
