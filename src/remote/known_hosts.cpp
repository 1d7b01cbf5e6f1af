/*
 * Compares the key a server presents with the one recorded in a text file, and adds or removes
 * such records. One mutex is held from reading the file to writing it, so threads of this process
 * do not decide on stale content. Beside the file, a map in memory holds refusals: a changed key
 * puts one in, an accepted key or a forgotten record takes it out, and standing_key_refusal looks
 * it up. Where a host has several records, the first one counts for checking, reading and
 * forgetting alike.
 */
#include "remote/known_hosts.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace tavrix {

namespace {

// Two threads meeting a new server at once must record one line.
std::mutex g_known_hosts_lock;
// Standing refusals by file and host field (under g_known_hosts_lock).
std::map<std::pair<std::string, std::string>, HostKeyRefusal> g_refusals;

// Makes relative and absolute spellings of one path share a key, so "a/../hosts" and "hosts" meet.
// The normalisation is lexical and does not resolve symbolic links. If no absolute path can be
// formed, the path is used as given.
std::pair<std::string, std::string> refusal_key(const fs::path& file, const std::string& field) {
  std::error_code ec;
  const fs::path abs = fs::absolute(file, ec);
  return {path_to_utf8((ec ? file : abs).lexically_normal()), field};
}

std::vector<std::string> split_ws(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string f;
  while (in >> f) fields.push_back(f);
  return fields;
}

// A host field may list several names separated by commas.
bool names_host(const std::string& field, const std::string& wanted) {
  size_t start = 0;
  while (start <= field.size()) {
    size_t comma = field.find(',', start);
    if (comma == std::string::npos) comma = field.size();
    // Names are compared whole and case-sensitively: in "a,bb" the wanted name "b" is not found.
    if (field.compare(start, comma - start, wanted) == 0) return true;
    start = comma + 1;
  }
  return false;
}

std::string read_known_hosts(const fs::path& file) {
  std::error_code ec;
  // Before the first connection there is no file, and that reads as empty. A failure to open
  // throws instead, because empty content would make a known server look new.
  if (!fs::exists(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SshError("Не удалось прочитать файл " + path_to_utf8(file));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Comments, markers (@revoked, @cert-authority) and hashed names are never
// written by this program; they do not count as a record.
bool is_record(const std::vector<std::string>& fields) {
  // The size test must come first: it guarantees that fields[0] exists, and split_ws yields no
  // empty fields, so its first character exists too.
  return fields.size() >= 3 && fields[0][0] != '#' && fields[0][0] != '@' && fields[0][0] != '|';
}

struct Found {
  SshHostKey key;
  size_t line_no;  // 1-based
};

std::optional<Found> find_record(const std::string& content, const std::string& wanted) {
  std::istringstream lines(content);
  std::string line;
  size_t line_no = 0;
  while (std::getline(lines, line)) {
    // Comments and blank lines are counted as well, since the number is shown to a user who will
    // look for the line in an editor.
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto fields = split_ws(line);
    if (!is_record(fields) || !names_host(fields[0], wanted)) continue;
    return Found{{fields[1], fields[2]}, line_no};
  }
  return std::nullopt;
}

// A name the file can hold as one plain entry: no white space (which ends
// the field, or the line), no control character, and none of the
// characters the format reads as patterns, lists, markers or comments.
bool plain_host(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    // Bytes from 0x80 up belong to non-ASCII characters and pass without asking isalnum, whose
    // answer for them depends on the locale.
    if (c >= 0x80) continue;
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%') continue;
    return false;
  }
  return true;
}

}  // namespace

bool is_known_hosts_name(const std::string& host) { return plain_host(host); }

std::string host_key_fingerprint(const SshHostKey& key) {
  // The abort option turns a malformed key into an error; the default would skip bad characters
  // and give the fingerprint of some other blob.
  const auto blob = QByteArray::fromBase64Encoding(QByteArray::fromStdString(key.base64),
                                                   QByteArray::AbortOnBase64DecodingErrors);
  if (!blob || blob.decoded.isEmpty()) return {};
  return "SHA256:" + QCryptographicHash::hash(blob.decoded, QCryptographicHash::Sha256)
                         .toBase64(QByteArray::OmitTrailingEquals)
                         .toStdString();
}

std::string known_hosts_host_field(const std::string& host, int port) {
  if (port == 22) return host;
  return "[" + host + "]:" + std::to_string(port);
}

std::string known_hosts_line(const std::string& host, int port, const SshHostKey& key) {
  return known_hosts_host_field(host, port) + " " + key.type + " " + key.base64;
}

std::string changed_host_key_message(const std::string& host, int port, const fs::path& file,
                                     size_t line_no) {
  return "Ключ сервера " + host + ":" + std::to_string(port) +
         " отличается от сохранённого ранее. Подключение отклонено: возможна подмена сервера. "
         "Если ключ сменился законно (например, после переустановки системы), удалите из файла " +
         path_to_utf8(fs::absolute(file)) + " строку " + std::to_string(line_no) + " (она начинается с «" +
         known_hosts_host_field(host, port) + "») и подключитесь снова — новый ключ будет сохранён.";
}

void check_known_host(const fs::path& file, const std::string& host, int port,
                      const SshHostKey& key) {
  // Written as it stands, such a name would add a line of its own choosing.
  if (!plain_host(host))
    throw SshError("Адрес сервера «" + host +
                   "» содержит пробел, управляющий или особый символ: ключ сервера не записан");
  const std::string wanted = known_hosts_host_field(host, port);
  std::lock_guard<std::mutex> lock(g_known_hosts_lock);

  const std::string content = read_known_hosts(file);
  if (auto found = find_record(content, wanted)) {
    // The type is compared too, so a server that now offers a different kind of key counts as
    // changed.
    if (found->key.type == key.type && found->key.base64 == key.base64) {
      g_refusals.erase(refusal_key(file, wanted));
      return;
    }
    // Stored before the throw, so the two keys can still be looked up after the exception has been
    // handled.
    g_refusals[refusal_key(file, wanted)] = HostKeyRefusal{found->key, key};
    throw HostKeyChanged(changed_host_key_message(host, port, file, found->line_no), host, port,
                         found->key, key);
  }

  // Trust on first use: record the key at once, leaving every other line as it was.
  std::error_code ec;
  // The error is not examined here: without the directory the file cannot be opened, and the
  // stream test after the write reports it.
  if (!file.parent_path().empty()) fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  // If the last line has no line break, the new record would otherwise run into it and spoil both.
  if (!content.empty() && content.back() != '\n') out << '\n';
  out << known_hosts_line(host, port, key) << '\n';
  // Flushing first matters, because a full disk may show up only when the buffered text is really
  // written.
  out.flush();
  if (!out) throw SshError("Не удалось записать ключ сервера в файл " + path_to_utf8(file));
  // A refusal may still stand if the old record was removed by hand; accepting the new key ends
  // it.
  g_refusals.erase(refusal_key(file, wanted));
}

std::optional<HostKeyRefusal> standing_key_refusal(const fs::path& file, const std::string& host,
                                                   int port) {
  std::lock_guard<std::mutex> lock(g_known_hosts_lock);
  auto it = g_refusals.find(refusal_key(file, known_hosts_host_field(host, port)));
  if (it == g_refusals.end()) return std::nullopt;
  return it->second;
}

std::optional<SshHostKey> recorded_host_key(const fs::path& file, const std::string& host,
                                            int port) {
  // check_known_host refuses to record such names, so there is nothing to look up.
  if (!plain_host(host)) return std::nullopt;
  std::lock_guard<std::mutex> lock(g_known_hosts_lock);
  if (auto found = find_record(read_known_hosts(file), known_hosts_host_field(host, port)))
    return found->key;
  return std::nullopt;
}

// Rebuilds the whole text line by line and writes it once, at the end. Each return of false comes
// before the write, so the file is then left untouched.
bool forget_host_key(const fs::path& file, const std::string& host, int port,
                     const SshHostKey& expected) {
  if (!plain_host(host)) return false;
  const std::string wanted = known_hosts_host_field(host, port);
  std::lock_guard<std::mutex> lock(g_known_hosts_lock);
  const std::string content = read_known_hosts(file);

  std::string out;
  bool removed = false;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    // Remembered so that a last line without a line break is copied without one.
    const bool has_break = end != std::string::npos;
    if (!has_break) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;

    std::string bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.pop_back();
    const auto fields = split_ws(bare);
    // The first record of the host is the one the connection checks.
    if (!removed && is_record(fields) && names_host(fields[0], wanted)) {
      // The record no longer holds the key the user agreed to forget, for example because it was
      // replaced in the meantime, so it stays.
      if (fields[1] != expected.type || fields[2] != expected.base64) return false;
      removed = true;
      std::string others;
      size_t from = 0;
      // Collects the remaining names: "a,b,c" without "b" becomes "a,c". Empty names are dropped,
      // and a repeated wanted name goes each time.
      while (from <= fields[0].size()) {
        size_t comma = fields[0].find(',', from);
        if (comma == std::string::npos) comma = fields[0].size();
        const std::string name = fields[0].substr(from, comma - from);
        if (name != wanted && !name.empty()) others += (others.empty() ? "" : ",") + name;
        from = comma + 1;
      }
      if (others.empty()) continue;  // the whole line goes
      // Here bare and line differ at most in a trailing carriage return, so an offset found in one
      // holds in the other, and the return character survives the edit.
      const size_t key_at = bare.find_first_not_of(" \t", bare.find_first_of(" \t"));
      line = others + " " + line.substr(key_at);
    }
    out += line;
    if (has_break) out += '\n';
  }
  if (!removed) return false;
  if (auto err = write_file_atomic(file, out))
    throw SshError("Не удалось записать файл " + path_to_utf8(file) + ": " + *err);
  // Reached after a successful write; if writing fails, the refusal stands and the user can try
  // again.
  g_refusals.erase(refusal_key(file, wanted));
  return true;
}

}  // namespace tavrix
