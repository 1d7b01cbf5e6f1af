// The Secret Service store (Linux and other free desktops).
#ifndef _WIN32
#include "platform/secret_store.h"

// The D-Bus path calls (search, unlock and read many items in one call each)
// are marked unstable but have not changed since libsecret 0.7.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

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

SecretKey key_of_attributes(GVariant* dict) {  // a{ss}
  SecretKey k;
  GVariantIter it;
  const gchar* name = nullptr;
  const gchar* value = nullptr;
  g_variant_iter_init(&it, dict);
  while (g_variant_iter_next(&it, "{&s&s}", &name, &value)) {
    const std::string n = name;
    if (n != "app" && n != "xdg:schema") k[n] = value;
  }
  return k;
}

// The attributes of many items, asked for without waiting for each answer
// in turn (one round trip per item would make a thousand servers' secrets
// take seconds). The answers come on a main context of this call's own,
// pushed as the thread's default while it runs, so nothing of it lands on
// the global default context that the UI thread's event loop runs.
class AttributeReads {
 public:
  AttributeReads(GDBusConnection* conn, const char* bus_name) : conn_(conn), bus_name_(bus_name) {}

  // One key per path, nullopt for an item that is gone (deleted since the
  // search, by another program); nullopt in all when an item could not be
  // asked.
  std::optional<std::vector<std::optional<SecretKey>>> run(const std::vector<const gchar*>& paths) {
    out_.assign(paths.size(), std::nullopt);
    if (paths.empty()) return std::move(out_);
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    paths_ = &paths;
    while (next_ < paths.size() && in_flight_ < kWindow) send();
    while (in_flight_ > 0) g_main_context_iteration(ctx, TRUE);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    if (failed_) return std::nullopt;
    return std::move(out_);
  }

 private:
  static constexpr size_t kWindow = 256;  // calls on their way at once
  struct Call {
    AttributeReads* self;
    size_t index;
  };

  void send() {
    const size_t i = next_++;
    ++in_flight_;
    g_dbus_connection_call(conn_, bus_name_, (*paths_)[i], "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &AttributeReads::done,
                           new Call{this, i});
  }

  static void done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    AttributeReads* self = call->self;
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
    if (reply) {
      GVariant* boxed = nullptr;
      g_variant_get(reply, "(v)", &boxed);
      if (g_variant_is_of_type(boxed, G_VARIANT_TYPE("a{ss}"))) self->out_[call->index] = key_of_attributes(boxed);
      else self->failed_ = true;
      g_variant_unref(boxed);
      g_variant_unref(reply);
    } else {
      const bool gone = g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
      g_error_free(err);
      if (!gone) self->failed_ = true;
    }
    --self->in_flight_;
    if (self->next_ < self->paths_->size()) self->send();
  }

  GDBusConnection* conn_;
  const char* bus_name_;
  const std::vector<const gchar*>* paths_ = nullptr;
  std::vector<std::optional<SecretKey>> out_;
  size_t next_ = 0;
  size_t in_flight_ = 0;
  bool failed_ = false;
};

// Owns the two path lists of a search.
struct PathLists {
  PathLists() = default;
  PathLists(const PathLists&) = delete;
  PathLists& operator=(const PathLists&) = delete;
  ~PathLists() { reset(); }
  void reset() {
    g_strfreev(unlocked);
    g_strfreev(locked);
    unlocked = locked = nullptr;
  }
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
};

size_t count(gchar** paths) { return paths ? g_strv_length(paths) : 0; }

// The store thread's nice value (see LibsecretStore::service).
constexpr int kStoreNice = 10;

// While the store works, a main context of its own is the thread's default:
// the service's D-Bus signal subscriptions and whatever libsecret leaves
// behind are bound to it, never to the global default context, which the UI
// thread's event loop (Qt's GLib dispatcher) runs and would otherwise be
// woken for the store's traffic. What came in for it is handled at the end
// of each call.
class OwnContext {
 public:
  explicit OwnContext(GMainContext* c) : c_(c) { g_main_context_push_thread_default(c_); }
  ~OwnContext() {
    while (g_main_context_iteration(c_, FALSE)) {
    }
    g_main_context_pop_thread_default(c_);
  }
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;

 private:
  GMainContext* c_;
};

class LibsecretStore final : public SecretStore {
 public:
  ~LibsecretStore() override {
    {
      OwnContext own(ctx_);
      if (service_) g_object_unref(service_);
    }
    g_main_context_unref(ctx_);
  }

  SecretRead read(const SecretKey& key) override {
    OwnContext own(ctx_);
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
    OwnContext own(ctx_);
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
    OwnContext own(ctx_);
    SecretService* svc = service();
    if (!svc) return false;
    Attrs attrs(key);
    GError* err = nullptr;
    secret_service_clear_sync(svc, schema(), attrs.table, nullptr, &err);
    return !failed(err);
  }

  std::optional<std::vector<SecretKey>> list(const SecretKey& match) override {
    OwnContext own(ctx_);
    SecretService* svc = service();
    PathLists found;
    if (!svc || !search_paths(svc, match, found)) return std::nullopt;
    std::vector<const gchar*> paths;
    for (gchar** p = found.unlocked; p && *p; ++p) paths.push_back(*p);
    for (gchar** p = found.locked; p && *p; ++p) paths.push_back(*p);
    auto keys = attributes(svc, paths);
    if (!keys) return std::nullopt;
    std::vector<SecretKey> out;
    for (auto& k : *keys)
      if (k) out.push_back(std::move(*k));
    return out;
  }

  // One search, one unlock of what is locked (the run's one prompt), one
  // call for every secret and the attributes asked for all at once: no
  // object per item, no round trip per item.
  std::optional<SecretEntries> read_all(const SecretKey& match) override {
    OwnContext own(ctx_);
    SecretService* svc = service();
    PathLists found;
    if (!svc || !search_paths(svc, match, found)) return std::nullopt;
    if (count(found.locked) > 0) {
      GError* err = nullptr;
      gchar** unlocked = nullptr;
      secret_service_unlock_dbus_paths_sync(svc, const_cast<const gchar**>(found.locked), nullptr, &unlocked,
                                            &err);
      failed(err);
      g_strfreev(unlocked);
      // What is still locked now, after the prompt or its refusal.
      found.reset();
      if (!search_paths(svc, match, found)) return std::nullopt;
    }
    std::vector<const gchar*> paths;
    for (gchar** p = found.unlocked; p && *p; ++p) paths.push_back(*p);
    const size_t n_unlocked = paths.size();
    for (gchar** p = found.locked; p && *p; ++p) paths.push_back(*p);
    auto keys = attributes(svc, paths);
    if (!keys) return std::nullopt;
    GHashTable* values = nullptr;
    if (n_unlocked > 0) {
      GError* err = nullptr;
      values = secret_service_get_secrets_for_dbus_paths_sync(svc, const_cast<const gchar**>(found.unlocked),
                                                              nullptr, &err);
      if (failed(err) && values) {
        g_hash_table_unref(values);
        values = nullptr;
      }
    }
    SecretEntries out;
    out.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!(*keys)[i]) continue;  // gone since the search
      SecretRead r;  // Failed: locked, or its value could not be read
      if (i < n_unlocked) {
        SecretValue* one = nullptr;
        auto* v = values ? static_cast<SecretValue*>(g_hash_table_lookup(values, paths[i])) : nullptr;
        if (!v) {
          // The one call failed (an item went meanwhile): this item alone.
          GError* err = nullptr;
          v = one = secret_service_get_secret_for_dbus_path_sync(svc, paths[i], nullptr, &err);
          failed(err);
        }
        if (v) {
          if (const gchar* text = secret_value_get_text(v)) {
            r.status = SecretLookup::Found;
            r.value = text;
          }
        }
        if (one) secret_value_unref(one);
      }
      out.emplace_back(std::move(*(*keys)[i]), std::move(r));
    }
    if (values) g_hash_table_unref(values);
    return out;
  }

  bool available() override {
    OwnContext own(ctx_);
    return service() != nullptr;
  }

  bool refused() override { return service_ && g_atomic_int_get(&guarded(service_)->refused) != 0; }

 private:
  // Opened once, by the first call, on the caller's thread.
  SecretService* service() {
    std::call_once(opened_, [this] {
      // The store's work is background work: its thread, and the D-Bus
      // worker thread that GLib starts from it for the first connection,
      // give way to the window's thread when the machine is busy (a
      // thousand servers' secrets keep them busy for a while).
      setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kStoreNice);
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

  bool search_paths(SecretService* svc, const SecretKey& match, PathLists& found) {
    Attrs attrs(match);
    GError* err = nullptr;
    const gboolean ok = secret_service_search_for_dbus_paths_sync(svc, schema(), attrs.table, nullptr,
                                                                  &found.unlocked, &found.locked, &err);
    return !failed(err) && ok;
  }

  std::optional<std::vector<std::optional<SecretKey>>> attributes(SecretService* svc,
                                                                  const std::vector<const gchar*>& paths) {
    GDBusProxy* proxy = G_DBUS_PROXY(svc);
    const gchar* name = g_dbus_proxy_get_name(proxy);
    return AttributeReads(g_dbus_proxy_get_connection(proxy), name ? name : "org.freedesktop.secrets").run(paths);
  }

  GMainContext* ctx_ = g_main_context_new();
  std::once_flag opened_;
  SecretService* service_ = nullptr;
};
}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace tavrix

#endif  // !_WIN32
