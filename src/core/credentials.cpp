#include "core/credentials.h"

#include "core/console.h"

namespace tavrix {

namespace {

SecretKey setting_key(const std::string& name) { return {{"kind", "setting"}, {"name", name}}; }

SecretKey server_key(const ServerSecretId& id) {
  return {{"kind", "server"},
          {"ip", id.ip},
          {"occurrence", std::to_string(id.occurrence)},
          {"field", id.field}};
}

}  // namespace

Credentials::Credentials(std::unique_ptr<SecretStore> store) : system_(std::move(store)) {}

void Credentials::note_unreachable() {
  if (fell_back_) return;
  fell_back_ = true;
  memory_ = make_memory_secret_store();
  _safe_print(
      "Внимание: хранилище паролей недоступно; пароли и токены хранятся только в памяти до "
      "закрытия программы и не записываются в файлы.");
}

// A store that answers but refuses a write (a locked keyring) keeps nothing:
// the secret then lives in memory only, and the console says so once.
bool Credentials::noted_write(bool ok) {
  if (!ok && !write_failure_noted_) {
    write_failure_noted_ = true;
    _safe_print(
        "Внимание: хранилище паролей не приняло запись; пароли и токены, изменённые в этом "
        "запуске, хранятся только в памяти до закрытия программы.");
  }
  return ok;
}

// The store in use: the system store while it answers, else memory for the
// rest of the run. Called under mu_.
SecretStore* Credentials::active() {
  if (!fell_back_ && system_ && !system_->available()) note_unreachable();
  if (!system_) note_unreachable();
  return fell_back_ ? memory_.get() : system_.get();
}

bool Credentials::store_reachable() {
  std::lock_guard lock(mu_);
  active();
  return !fell_back_;
}

SecretRead Credentials::read_setting(const std::string& name) {
  std::lock_guard lock(mu_);
  return active()->read(setting_key(name));
}

bool Credentials::write_setting(const std::string& name, const std::string& value) {
  std::lock_guard lock(mu_);
  return noted_write(active()->write(setting_key(name), "Таврикс: " + name, value));
}

SecretRead Credentials::read_server(const ServerSecretId& id) {
  std::lock_guard lock(mu_);
  return active()->read(server_key(id));
}

bool Credentials::write_server(const ServerSecretId& id, const std::string& value) {
  std::lock_guard lock(mu_);
  const std::string label = "Таврикс: " + id.field + " " + id.ip +
                            (id.occurrence ? " #" + std::to_string(id.occurrence + 1) : "");
  return noted_write(active()->write(server_key(id), label, value));
}

bool Credentials::remove_server(const ServerSecretId& id) {
  std::lock_guard lock(mu_);
  return active()->remove(server_key(id));
}

bool Credentials::prune_servers(const std::vector<ServerSecretId>& keep) {
  std::lock_guard lock(mu_);
  SecretStore* s = active();
  auto all = s->list({{"kind", "server"}});
  if (!all) return false;
  bool ok = true;
  for (const auto& k : *all) {
    ServerSecretId id;
    auto get = [&](const char* n) {
      auto it = k.find(n);
      return it == k.end() ? std::string() : it->second;
    };
    id.ip = get("ip");
    try {
      id.occurrence = std::stoi(get("occurrence"));
    } catch (...) {
      id.occurrence = -1;
    }
    id.field = get("field");
    bool kept = false;
    for (const auto& want : keep) {
      if (want == id) { kept = true; break; }
    }
    if (!kept) ok = s->remove(k) && ok;
  }
  return ok;
}

}  // namespace tavrix
