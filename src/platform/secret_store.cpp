#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <mutex>

namespace tavrix {

namespace {

// One schema for every entry of the program; the attributes tell them apart.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.tavrix.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"app", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"ip", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"occurrence", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"field", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

GHashTable* to_attrs(const SecretKey& key) {
  GHashTable* h = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(h, g_strdup("app"), g_strdup("tavrix"));
  for (const auto& [k, v] : key) g_hash_table_insert(h, g_strdup(k.c_str()), g_strdup(v.c_str()));
  return h;
}

class LibsecretStore final : public SecretStore {
 public:
  SecretRead read(const SecretKey& key) override {
    GHashTable* attrs = to_attrs(key);
    GError* err = nullptr;
    gchar* pw = secret_password_lookupv_sync(schema(), attrs, nullptr, &err);
    g_hash_table_unref(attrs);
    SecretRead r;
    if (err) {
      g_error_free(err);
      r.status = SecretLookup::Failed;
      return r;
    }
    if (!pw) {
      // A locked collection also answers "nothing". An item that exists but
      // could not be read is unknown, not empty.
      auto items = list(key);
      r.status = (items && items->empty()) ? SecretLookup::Absent : SecretLookup::Failed;
      return r;
    }
    r.status = SecretLookup::Found;
    r.value = pw;
    secret_password_free(pw);
    return r;
  }

  bool write(const SecretKey& key, const std::string& label, const std::string& value) override {
    GHashTable* attrs = to_attrs(key);
    GError* err = nullptr;
    const gboolean ok = secret_password_storev_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value.c_str(), nullptr, &err);
    g_hash_table_unref(attrs);
    if (err) g_error_free(err);
    return ok && !err;
  }

  bool remove(const SecretKey& key) override {
    GHashTable* attrs = to_attrs(key);
    GError* err = nullptr;
    secret_password_clearv_sync(schema(), attrs, nullptr, &err);
    g_hash_table_unref(attrs);
    if (err) {
      g_error_free(err);
      return false;
    }
    return true;
  }

  std::optional<std::vector<SecretKey>> list(const SecretKey& match) override {
    GHashTable* attrs = to_attrs(match);
    GError* err = nullptr;
    GList* items = secret_password_searchv_sync(
        schema(), attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, &err);
    g_hash_table_unref(attrs);
    if (err) {
      g_error_free(err);
      return std::nullopt;
    }
    std::vector<SecretKey> out;
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<SecretRetrievable*>(l->data);
      GHashTable* a = secret_retrievable_get_attributes(item);
      SecretKey k;
      GHashTableIter it;
      gpointer hk, hv;
      g_hash_table_iter_init(&it, a);
      while (g_hash_table_iter_next(&it, &hk, &hv)) {
        const std::string name = static_cast<const char*>(hk);
        if (name != "app" && name != "xdg:schema") k[name] = static_cast<const char*>(hv);
      }
      g_hash_table_unref(a);
      out.push_back(std::move(k));
    }
    g_list_free_full(items, g_object_unref);
    return out;
  }

  bool available() override {
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    if (err) {
      g_error_free(err);
      return false;
    }
    if (svc) g_object_unref(svc);
    return svc != nullptr;
  }
};

class MemoryStore final : public SecretStore {
 public:
  SecretRead read(const SecretKey& key) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return {SecretLookup::Absent, {}};
    return {SecretLookup::Found, it->second};
  }
  bool write(const SecretKey& key, const std::string&, const std::string& value) override {
    std::lock_guard lock(mu_);
    entries_[key] = value;
    return true;
  }
  bool remove(const SecretKey& key) override {
    std::lock_guard lock(mu_);
    entries_.erase(key);
    return true;
  }
  std::optional<std::vector<SecretKey>> list(const SecretKey& match) override {
    std::lock_guard lock(mu_);
    std::vector<SecretKey> out;
    for (const auto& [k, v] : entries_) {
      bool ok = true;
      for (const auto& [mk, mv] : match) {
        auto f = k.find(mk);
        if (f == k.end() || f->second != mv) { ok = false; break; }
      }
      if (ok) out.push_back(k);
    }
    return out;
  }
  bool available() override { return true; }

 private:
  std::mutex mu_;
  std::map<SecretKey, std::string> entries_;
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<LibsecretStore>(); }
std::unique_ptr<SecretStore> make_memory_secret_store() { return std::make_unique<MemoryStore>(); }

}  // namespace tavrix
