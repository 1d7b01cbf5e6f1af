#include "remote/known_hosts.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace tavrix {

namespace {

// Two threads meeting a new server at once must record one line.
std::mutex g_known_hosts_lock;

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
    if (field.compare(start, comma - start, wanted) == 0) return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace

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
         fs::absolute(file).string() + " строку " + std::to_string(line_no) + " (она начинается с «" +
         known_hosts_host_field(host, port) + "») и подключитесь снова — новый ключ будет сохранён.";
}

void check_known_host(const fs::path& file, const std::string& host, int port,
                      const SshHostKey& key) {
  const std::string wanted = known_hosts_host_field(host, port);
  std::lock_guard<std::mutex> lock(g_known_hosts_lock);

  std::string content;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw SshError("Не удалось прочитать файл " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    content = s.str();
  }

  std::istringstream lines(content);
  std::string line;
  size_t line_no = 0;
  while (std::getline(lines, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto fields = split_ws(line);
    // Comments, markers (@revoked, @cert-authority) and hashed names are
    // never written by this program; they do not count as a record.
    if (fields.size() < 3 || fields[0][0] == '#' || fields[0][0] == '@' || fields[0][0] == '|')
      continue;
    if (!names_host(fields[0], wanted)) continue;
    if (fields[1] == key.type && fields[2] == key.base64) return;
    throw SshError(changed_host_key_message(host, port, file, line_no));
  }

  // Trust on first use: record the key at once, leaving every other line as it was.
  if (!file.parent_path().empty()) fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!content.empty() && content.back() != '\n') out << '\n';
  out << known_hosts_line(host, port, key) << '\n';
  out.flush();
  if (!out) throw SshError("Не удалось записать ключ сервера в файл " + file.string());
}

}  // namespace tavrix
