#include "core/settings.h"

#include "core/console.h"
#include "core/constants.h"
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
  d["update_url"] = DEFAULT_UPDATE_URL;
  d["auto_update_enabled"] = false;
  d["api_token"] = "";
  d["lm_download_url"] = DEFAULT_LM_DOWNLOAD_URL;
  d["lm_version_manual"] = "";
  d["check_lm_versions"] = true;
  d["lm_api_auth"] = DEFAULT_LM_API_AUTH;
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
      _safe_print("Внимание: файл настроек " + path_.string() +
                  " не удалось прочитать; его копия сохранена в " + copy->string());
  }

  Json data = defaults();
  bool carried[2] = {false, false};
  if (read && read->is_object()) {
    for (auto it = read->begin(); it != read->end(); ++it) {
      data[it.key()] = it.value();
      for (int i = 0; i < 2; ++i)
        if (it.key() == kSecretKeys[i]) carried[i] = true;
    }
  }
  for (const char* key : {"lm_download_url", "update_url"}) {
    auto& v = data[key];
    if (v.is_string()) {
      std::string s = v.get<std::string>();
      if (s.find(LM_SITE_FORMER_HOST) != std::string::npos) {
        replace_all(s, LM_SITE_FORMER_HOST, LM_SITE_HOST);
        v = s;
      }
    }
  }
  bool unknown[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    if (carried[i] || !credentials_) continue;
    const SecretRead sr = credentials_->read_setting(kSecretKeys[i]);
    if (sr.status == SecretLookup::Found) data[kSecretKeys[i]] = sr.value;
    else if (sr.status == SecretLookup::Failed) unknown[i] = true;
  }
  {
    std::lock_guard lock(data_mu_);
    data_ = std::move(data);
    api_token_unknown_ = unknown[0];
    lm_api_auth_unknown_ = unknown[1];
  }
  save();
}

void Settings::save() {
  std::lock_guard save_lock(save_mu_);
  Json copy;
  bool unknown[2];
  {
    std::lock_guard lock(data_mu_);
    copy = data_;
    unknown[0] = api_token_unknown_;
    unknown[1] = lm_api_auth_unknown_;
  }
  if (credentials_) {
    for (int i = 0; i < 2; ++i) {
      // A secret that could not be read is never overwritten by a default.
      if (unknown[i] || !copy.contains(kSecretKeys[i])) continue;
      const std::string value = json_text(copy[kSecretKeys[i]]);
      if (written_[i] && *written_[i] == value) continue;  // the store holds it already
      if (credentials_->write_setting(kSecretKeys[i], value)) written_[i] = value;
      else written_[i].reset();
    }
  }
  Json file = Json::object();
  for (auto it = copy.begin(); it != copy.end(); ++it)
    if (!is_secret(it.key())) file[it.key()] = it.value();

  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  std::optional<std::string> err;
  if (ec) err = ec.message();
  else err = write_file_atomic(path_, dump_file_json(file));
  if (err)
    _safe_print("Внимание: не удалось сохранить настройки (" + path_.string() + "): " + *err);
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
    if (!blank && key == "api_token") api_token_unknown_ = false;
    if (!blank && key == "lm_api_auth") lm_api_auth_unknown_ = false;
  }
  save();
}

Json Settings::snapshot() const {
  std::lock_guard lock(data_mu_);
  return data_;
}

}  // namespace tavrix
