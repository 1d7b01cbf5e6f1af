// The Secret Service store (Linux and other free desktops).
#ifndef _WIN32
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <mutex>

// A Secret Service proxy that lets the desktop show at most one prompt (an
// unlock of a locked keyring, or the creation of a missing one) in the whole
// run. libsecret's own calls unlock or create on demand, item by item, so a
// locked keyring would otherwise ask once per entry and again at every save.
// Every later prompt is refused on the spot, without reaching the desktop.
extern "C" {
typedef struct {
  SecretService parent;
  gint prompts;  // prompts asked for so far
  gint refused;  // a prompt was cancelled, failed or refused
} TavrixGuardedService;
typedef struct {
  SecretServiceClass parent_class;
} TavrixGuardedServiceClass;
}

G_DEFINE_TYPE(TavrixGuardedService, tavrix_guarded_service, SECRET_TYPE_SERVICE)

namespace {

TavrixGuardedService* guarded(SecretService* s) { return reinterpret_cast<TavrixGuardedService*>(s); }

SecretServiceClass* parent_class() { return SECRET_SERVICE_CLASS(tavrix_guarded_service_parent_class); }

// True for the first prompt of the run; any later one is refused.
bool take_prompt(TavrixGuardedService* me) {
  if (g_atomic_int_add(&me->prompts, 1) == 0) return true;
  g_atomic_int_set(&me->refused, 1);
  return false;
}

const char kRefusedText[] = "the credential store already asked once in this run";

GVariant* guarded_prompt_sync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                              const GVariantType* return_type, GError** error) {
  TavrixGuardedService* me = guarded(self);
  if (!take_prompt(me)) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, kRefusedText);
    return nullptr;
  }
  GVariant* v = parent_class()->prompt_sync(self, prompt, cancellable, return_type, error);
  if (!v) g_atomic_int_set(&me->refused, 1);  // dismissed or failed
  return v;
}

void guarded_prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                          GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  TavrixGuardedService* me = guarded(self);
  if (take_prompt(me)) {
    parent_class()->prompt_async(self, prompt, return_type, cancellable, callback, user_data);
    return;
  }
  GTask* task = g_task_new(self, cancellable, callback, user_data);
  g_task_set_source_tag(task, reinterpret_cast<gpointer>(&guarded_prompt_async));
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "%s", kRefusedText);
  g_object_unref(task);
}

GVariant* guarded_prompt_finish(SecretService* self, GAsyncResult* result, GError** error) {
  if (G_IS_TASK(result) &&
      g_task_get_source_tag(G_TASK(result)) == reinterpret_cast<gpointer>(&guarded_prompt_async))
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
  GVariant* v = parent_class()->prompt_finish(self, result, error);
  if (!v) g_atomic_int_set(&guarded(self)->refused, 1);  // dismissed or failed
  return v;
}

}  // namespace

static void tavrix_guarded_service_init(TavrixGuardedService* self) {
  self->prompts = 0;
  self->refused = 0;
}

static void tavrix_guarded_service_class_init(TavrixGuardedServiceClass* klass) {
  SecretServiceClass* service = SECRET_SERVICE_CLASS(klass);
  service->prompt_sync = guarded_prompt_sync;
  service->prompt_async = guarded_prompt_async;
  service->prompt_finish = guarded_prompt_finish;
}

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

struct Attrs {
  explicit Attrs(const SecretKey& key)
      : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    g_hash_table_insert(table, g_strdup("app"), g_strdup("tavrix"));
    for (const auto& [k, v] : key) g_hash_table_insert(table, g_strdup(k.c_str()), g_strdup(v.c_str()));
  }
  ~Attrs() { g_hash_table_unref(table); }
  Attrs(const Attrs&) = delete;
  Attrs& operator=(const Attrs&) = delete;
  GHashTable* table;
};

// Swallows a GError; true when there was one.
bool failed(GError*& err) {
  if (!err) return false;
  g_error_free(err);
  err = nullptr;
  return true;
}

SecretKey key_of(SecretItem* item) {
  SecretKey k;
  GHashTable* a = secret_item_get_attributes(item);
  GHashTableIter it;
  gpointer hk, hv;
  g_hash_table_iter_init(&it, a);
  while (g_hash_table_iter_next(&it, &hk, &hv)) {
    const std::string name = static_cast<const char*>(hk);
    if (name != "app" && name != "xdg:schema") k[name] = static_cast<const char*>(hv);
  }
  g_hash_table_unref(a);
  return k;
}

class LibsecretStore final : public SecretStore {
 public:
  ~LibsecretStore() override {
    if (service_) g_object_unref(service_);
  }

  SecretRead read(const SecretKey& key) override {
    SecretService* svc = service();
    if (!svc) return {};
    Attrs attrs(key);
    GError* err = nullptr;
    SecretValue* v = secret_service_lookup_sync(svc, schema(), attrs.table, nullptr, &err);
    if (failed(err) || refused()) {
      if (v) secret_value_unref(v);
      return {};
    }
    if (!v) {
      // A locked collection also answers "nothing". An item that exists but
      // could not be read is unknown, not empty.
      auto items = list(key);
      return {(items && items->empty()) ? SecretLookup::Absent : SecretLookup::Failed, {}};
    }
    SecretRead r;
    const gchar* text = secret_value_get_text(v);
    r.status = text ? SecretLookup::Found : SecretLookup::Failed;
    if (text) r.value = text;
    secret_value_unref(v);
    return r;
  }

  bool write(const SecretKey& key, const std::string& label, const std::string& value) override {
    SecretService* svc = service();
    if (!svc) return false;
    Attrs attrs(key);
    GError* err = nullptr;
    SecretValue* v = secret_value_new(value.c_str(), -1, "text/plain");
    const gboolean ok = secret_service_store_sync(svc, schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), v, nullptr, &err);
    secret_value_unref(v);
    return !failed(err) && ok;
  }

  bool remove(const SecretKey& key) override {
    SecretService* svc = service();
    if (!svc) return false;
    Attrs attrs(key);
    GError* err = nullptr;
    secret_service_clear_sync(svc, schema(), attrs.table, nullptr, &err);
    return !failed(err);
  }

  std::optional<std::vector<SecretKey>> list(const SecretKey& match) override {
    GList* items = search(match, SECRET_SEARCH_ALL);
    if (!items && search_failed_) return std::nullopt;
    std::vector<SecretKey> out;
    for (GList* l = items; l; l = l->next) out.push_back(key_of(static_cast<SecretItem*>(l->data)));
    g_list_free_full(items, g_object_unref);
    return out;
  }

  // One search that unlocks (the run's one prompt, when the keyring is
  // locked) and loads every secret at once.
  std::optional<SecretEntries> read_all(const SecretKey& match) override {
    GList* items = search(match, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                                SECRET_SEARCH_LOAD_SECRETS));
    if (!items && search_failed_) return std::nullopt;
    SecretEntries out;
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      SecretRead r;
      if (!secret_item_get_locked(item)) {
        if (SecretValue* v = secret_item_get_secret(item)) {
          if (const gchar* text = secret_value_get_text(v)) {
            r.status = SecretLookup::Found;
            r.value = text;
          }
          secret_value_unref(v);
        }
      }
      out.emplace_back(key_of(item), std::move(r));
    }
    g_list_free_full(items, g_object_unref);
    return out;
  }

  bool available() override { return service() != nullptr; }

  bool refused() override { return service_ && g_atomic_int_get(&guarded(service_)->refused) != 0; }

 private:
  // Opened once, by the first call, on the caller's thread.
  SecretService* service() {
    std::call_once(opened_, [this] {
      GError* err = nullptr;
      service_ = secret_service_open_sync(tavrix_guarded_service_get_type(), nullptr,
                                          SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
      if (failed(err) && service_) {
        g_object_unref(service_);
        service_ = nullptr;
      }
    });
    return service_;
  }

  GList* search(const SecretKey& match, SecretSearchFlags flags) {
    search_failed_ = true;
    SecretService* svc = service();
    if (!svc) return nullptr;
    Attrs attrs(match);
    GError* err = nullptr;
    GList* items = secret_service_search_sync(svc, schema(), attrs.table, flags, nullptr, &err);
    if (failed(err)) {
      g_list_free_full(items, g_object_unref);
      return nullptr;
    }
    search_failed_ = false;
    return items;
  }

  std::once_flag opened_;
  SecretService* service_ = nullptr;
  bool search_failed_ = false;
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace tavrix

#endif  // !_WIN32
