#include "core/settings.h"

#include "core/console.h"
#include "core/constants.h"
#include "core/save_failures.h"
#include "platform/files.h"

namespace tavrix {

namespace fs = std::filesystem;

namespace {

const char* const kSecretKeys[] = {"api_token", "lm_api_auth"};

bool is_secret(const std::string& key) { return key == "api_token" || key == "lm_api_auth"; }

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

Json Settings::defaults() {
  Json d = Json::object();
  d["update_url"] = kDefaultUpdateUrl;
  d["auto_update_enabled"] = false;
  d["api_token"] = "";
  d["lm_download_url"] = kDefaultLmDownloadUrl;
  d["lm_version_manual"] = "";
  d["check_lm_versions"] = true;
  d["lm_api_auth"] = kDefaultLmApiAuth;
  return d;
}

Settings::Settings(fs::path path, Credentials* credentials)
    : path_(std::move(path)), credentials_(credentials), data_(defaults()) {
  load();
}

void Settings::load() {
  std::optional<Json> read;
  bool own_file_broken = false;
  ReadResult r = tavrix::read_file(path_);
  if (r.status == ReadStatus::Missing) {
    if (auto alt = working_dir_fallback(path_)) r = tavrix::read_file(*alt);
  } else {
    own_file_broken = true;  // until it parses
  }
  if (r.status == ReadStatus::Ok) {
    read = parse_file_json(r.bytes);
    // A file that holds no object is replaced as well: keep a copy of it too.
    if (read && read->is_object()) own_file_broken = false;
  }
  if (own_file_broken && fs::exists(path_)) {
    // The file is about to be replaced with the defaults: keep what it held.
    if (auto copy = keep_backup_copy(path_))
      safe_print("Внимание: файл настроек " + path_to_utf8(path_) +
                  " не удалось прочитать; его копия сохранена в " + path_to_utf8(*copy));
  }

  Json data = defaults();
  bool carried[2] = {false, false};
  if (read && read->is_object()) {
    for (auto it = read->begin(); it != read->end(); ++it) {
      data[it.key()] = it.value();
      for (int i = 0; i < 2; ++i)
        if (it.key() == kSecretKeys[i]) {
          carried[i] = true;
          // The store holds text: a secret written into the file as a
          // number or a boolean is kept as the text it is stored as, so it
          // reads the same after the next start.
          data[it.key()] = json_text(it.value());
        }
    }
  }
  for (const char* key : {"lm_download_url", "update_url"}) {
    auto& v = data[key];
    if (v.is_string()) {
      std::string s = v.get<std::string>();
      if (s.find(kLmSiteFormerHost) != std::string::npos) {
        replace_all(s, kLmSiteFormerHost, kLmSiteHost);
        v = s;
      }
    }
  }
  SecretState state[2];
  std::vector<std::string> pending;
  for (int i = 0; i < 2; ++i) {
    state[i] = (carried[i] || !credentials_) ? SecretState::Known : SecretState::Pending;
    if (state[i] == SecretState::Pending) pending.push_back(kSecretKeys[i]);
  }
  auto gate = std::make_shared<SecretGate>();
  {
    std::lock_guard lock(data_mu_);
    data_ = std::move(data);
    for (int i = 0; i < 2; ++i) {
      secret_state_[i] = state[i];
      unstored_[i].reset();
    }
    gate_ = gate;
  }
  if (pending.empty()) {
    gate->open();
  } else {
    // The secrets the file lacks come from the store, on its own thread; a
    // value set meanwhile wins over the one read.
    credentials_->load_settings(pending, [this, gate](const Credentials::SettingReads& reads) {
      {
        std::lock_guard lock(data_mu_);
        for (int i = 0; i < 2; ++i) {
          auto r = reads.find(kSecretKeys[i]);
          if (r == reads.end() || secret_state_[i] != SecretState::Pending) continue;
          if (r->second.status == SecretLookup::Found) data_[kSecretKeys[i]] = r->second.value;
          if (r->second.status == SecretLookup::Absent) unstored_[i] = json_text(data_[kSecretKeys[i]]);
          secret_state_[i] =
              r->second.status == SecretLookup::Failed ? SecretState::Unknown : SecretState::Known;
        }
      }
      gate->open();
    });
  }
  save();
}

void Settings::save() {
  std::lock_guard save_lock(save_mu_);
  Json copy;
  SecretState state[2];
  std::optional<std::string> unstored[2];
  {
    std::lock_guard lock(data_mu_);
    copy = data_;
    for (int i = 0; i < 2; ++i) {
      state[i] = secret_state_[i];
      unstored[i] = unstored_[i];
    }
  }
  if (credentials_) {
    // Queued: the store's thread writes what it does not hold already.
    std::vector<std::pair<std::string, std::string>> secrets;
    for (int i = 0; i < 2; ++i) {
      if (state[i] != SecretState::Known || !copy.contains(kSecretKeys[i])) continue;
      std::string value = json_text(copy[kSecretKeys[i]]);
      if (unstored[i] && *unstored[i] == value) continue;
      secrets.emplace_back(kSecretKeys[i], std::move(value));
    }
    if (!secrets.empty()) credentials_->store_settings(std::move(secrets));
  }
  Json file = Json::object();
  for (auto it = copy.begin(); it != copy.end(); ++it)
    if (!is_secret(it.key())) file[it.key()] = it.value();

  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  std::optional<std::string> err;
  if (ec) err = ec.message();
  else if (std::string bytes = dump_file_json(file); !file_holds(path_, bytes))
    err = write_file_atomic(path_, bytes);  // unchanged bytes are not written again
  if (err)
    safe_print("Внимание: не удалось сохранить настройки (" + path_to_utf8(path_) + "): " + *err);
  {
    std::lock_guard lock(data_mu_);
    last_save_error_ = err;
  }
  note_save_result("настройки", path_to_utf8(path_), err);
}

std::optional<std::string> Settings::last_save_error() const {
  std::lock_guard lock(data_mu_);
  return last_save_error_;
}

std::optional<Json> Settings::get(const std::string& key) const {
  std::lock_guard lock(data_mu_);
  if (!data_.contains(key)) return std::nullopt;
  return data_[key];
}

Json Settings::get(const std::string& key, const Json& def) const {
  std::lock_guard lock(data_mu_);
  if (!data_.contains(key)) return def;
  return data_[key];
}

std::string Settings::get_text(const std::string& key) const {
  auto v = get(key);
  return v ? json_text(*v) : std::string();
}

bool Settings::get_truthy(const std::string& key, bool def) const {
  auto v = get(key);
  return v ? json_truthy(*v) : def;
}

void Settings::set(const std::string& key, Json value) {
  {
    std::lock_guard lock(data_mu_);
    // A secret that could not be read stays unknown (unwritten) until it is
    // given a non-empty value: a tab that showed it blank and saves it blank
    // has not meant to erase it.
    const bool blank = value.is_string() && value.get_ref<const std::string&>().empty();
    data_[key] = std::move(value);
    for (int i = 0; i < 2; ++i) {
      if (key != kSecretKeys[i]) continue;
      if (!blank) secret_state_[i] = SecretState::Known;
      // Once changed, the secret is stored, even when set back to the default.
      if (unstored_[i] && *unstored_[i] != json_text(data_[key])) unstored_[i].reset();
    }
  }
  save();
}

Settings::~Settings() {
  if (credentials_) credentials_->settle();
}

void Settings::wait_secrets() const {
  std::shared_ptr<SecretGate> gate;
  {
    std::lock_guard lock(data_mu_);
    gate = gate_;
  }
  gate->wait();
}

bool Settings::secrets_pending() const {
  std::lock_guard lock(data_mu_);
  return !gate_->is_open();
}

Json Settings::snapshot() const {
  std::lock_guard lock(data_mu_);
  return data_;
}

}  // namespace tavrix
