// The credential store on Windows: Credential Manager's generic
// credentials, one per entry, in the user's own vault. An entry's target
// name carries its attributes ("tavrix:kind=setting;name=api_token"), so the
// entries are the ones the Secret Service holds on other systems, and one
// enumeration of "tavrix:*" finds them all. Values are the UTF-8 bytes of
// the secret.
#ifdef _WIN32
#include <windows.h>
#include <wincred.h>

#include <algorithm>
#include <mutex>

#include "platform/files.h"
#include "platform/secret_store.h"

namespace tavrix {

namespace {

const char kPrefix[] = "tavrix:";

// '%', ';' and '=' inside a name or value are written as %XX, so that any
// IP text or field name round-trips through the target name.
std::string escape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c == '%' || c == ';' || c == '=' || c == '*') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string unescape(const std::string& s) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = nibble(s[i + 1]);
      const int lo = nibble(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The attributes in their map order (sorted by name): one target per key.
std::wstring target_of(const SecretKey& key) {
  std::string t = kPrefix;
  bool first = true;
  for (const auto& [k, v] : key) {
    if (!first) t += ';';
    first = false;
    t += escape(k) + "=" + escape(v);
  }
  return utf8_to_wide(t);
}

std::optional<SecretKey> key_of(const wchar_t* target) {
  if (!target) return std::nullopt;
  const std::string t = wide_to_utf8(target);
  if (t.rfind(kPrefix, 0) != 0) return std::nullopt;
  SecretKey key;
  const std::string body = t.substr(sizeof kPrefix - 1);
  size_t pos = 0;
  while (pos <= body.size()) {
    const size_t end = std::min(body.find(';', pos), body.size());
    const std::string part = body.substr(pos, end - pos);
    const size_t eq = part.find('=');
    if (eq == std::string::npos) return std::nullopt;
    key[unescape(part.substr(0, eq))] = unescape(part.substr(eq + 1));
    pos = end + 1;
  }
  return key;
}

bool matches(const SecretKey& key, const SecretKey& match) {
  for (const auto& [k, v] : match) {
    const auto f = key.find(k);
    if (f == key.end() || f->second != v) return false;
  }
  return true;
}

std::string value_of(const CREDENTIALW& c) {
  return std::string(reinterpret_cast<const char*>(c.CredentialBlob), c.CredentialBlobSize);
}

class WindowsCredentialStore final : public SecretStore {
 public:
  SecretRead read(const SecretKey& key) override {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target_of(key).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      const DWORD err = GetLastError();
      return {err == ERROR_NOT_FOUND ? SecretLookup::Absent : SecretLookup::Failed, {}};
    }
    SecretRead r{SecretLookup::Found, value_of(*cred)};
    CredFree(cred);
    return r;
  }

  bool write(const SecretKey& key, const std::string& label, const std::string& value) override {
    if (value.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) return false;
    std::wstring target = target_of(key);
    std::wstring comment = utf8_to_wide(label);
    std::wstring user = L"tavrix";
    std::string blob = value;
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = target.data();
    c.Comment = comment.data();
    c.UserName = user.data();
    c.CredentialBlobSize = static_cast<DWORD>(blob.size());
    c.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // Kept for this user on this machine, across log-ons; never roams.
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool ok = CredWriteW(&c, 0) != FALSE;
    SecureZeroMemory(blob.data(), blob.size());
    return ok;
  }

  bool remove(const SecretKey& key) override {
    if (CredDeleteW(target_of(key).c_str(), CRED_TYPE_GENERIC, 0)) return true;
    return GetLastError() == ERROR_NOT_FOUND;
  }

  std::optional<std::vector<SecretKey>> list(const SecretKey& match) override {
    auto all = enumerate(match, false);
    if (!all) return std::nullopt;
    std::vector<SecretKey> out;
    for (auto& [k, r] : *all) out.push_back(std::move(k));
    return out;
  }

  // One enumeration brings every entry with its value.
  std::optional<SecretEntries> read_all(const SecretKey& match) override { return enumerate(match, true); }

  bool available() override {
    std::call_once(probed_, [this] { available_ = enumerate({}, false).has_value(); });
    return available_;
  }

 private:
  std::optional<SecretEntries> enumerate(const SecretKey& match, bool with_values) {
    const std::wstring filter = utf8_to_wide(std::string(kPrefix) + "*");
    DWORD count = 0;
    PCREDENTIALW* creds = nullptr;
    if (!CredEnumerateW(filter.c_str(), 0, &count, &creds)) {
      if (GetLastError() == ERROR_NOT_FOUND) return SecretEntries{};
      return std::nullopt;
    }
    SecretEntries out;
    for (DWORD i = 0; i < count; ++i) {
      const CREDENTIALW& c = *creds[i];
      if (c.Type != CRED_TYPE_GENERIC) continue;
      auto key = key_of(c.TargetName);
      if (!key || !matches(*key, match)) continue;
      SecretRead r;
      if (with_values) r = {SecretLookup::Found, value_of(c)};
      out.emplace_back(std::move(*key), std::move(r));
    }
    CredFree(creds);
    return out;
  }

  std::once_flag probed_;
  bool available_ = false;
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<WindowsCredentialStore>(); }

}  // namespace tavrix

#endif  // _WIN32
