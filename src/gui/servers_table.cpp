#include "gui/servers_table.h"

#include "remote/probe.h"

#include "platform/text.h"

namespace tavrix {

const std::array<QString, kServerColumns>& server_column_ids() {
  static const std::array<QString, kServerColumns> ids = {
      QStringLiteral("name"),     QStringLiteral("ip"),         QStringLiteral("port"),
      QStringLiteral("login"),    QStringLiteral("status"),     QStringLiteral("version"),
      QStringLiteral("lm_version"), QStringLiteral("inn"),      QStringLiteral("internet"),
      QStringLiteral("act_edit"), QStringLiteral("act_del"),    QStringLiteral("act_upd")};
  return ids;
}

const std::array<QString, kServerColumns>& server_column_headings() {
  static const std::array<QString, kServerColumns> h = {
      QStringLiteral("Название"),      QStringLiteral("IP-адрес"),          QStringLiteral("Порт"),
      QStringLiteral("Логин"),         QStringLiteral("SSH"),               QStringLiteral("Версия модуля"),
      QStringLiteral("Актуальная версия"), QStringLiteral("ИНН"),           QStringLiteral("Интернет"),
      kCellEdit,                       kCellDelete,                         kCellUpdate};
  return h;
}

const std::array<int, kServerColumns>& server_column_widths() {
  static const std::array<int, kServerColumns> w = {120, 140, 60, 100, 80, 120, 120, 100, 80, 50, 50, 60};
  return w;
}

ServerRowInput row_input(const Server& server) {
  return {to_q(server.text("name")), to_q(server.text("ip")), server.port(), to_q(server.text("login"))};
}

namespace {

// Members written by the probe are booleans; anything else, or a missing
// member, counts as false.
bool flag(const StatusEntry& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_boolean() && it->get<bool>();
}

QString member_text(const StatusEntry& e, const char* key, const QString& absent) {
  auto it = e.find(key);
  if (it == e.end() || it->is_null()) return absent;
  if (it->is_string()) return to_q(it->get<std::string>());
  return to_q(it->dump());
}

}  // namespace

// Marked when the server runs something other than the release, except a
// module that is the release or newer in Debian's order (an epoch the file
// name cannot carry included): a newer module is never offered an "update".
// A package that is not fully installed keeps the mark.
bool needs_update(const StatusEntry& e, bool online, const QString& version, const QString& release_version) {
  if (!online || version.isEmpty() || release_version.isEmpty() || version == release_version) return false;
  if (e.contains("package_state")) return true;
  const std::string installed = to_std(version), release = to_std(release_version);
  const bool is_version = !installed.empty() && installed[0] >= '0' && installed[0] <= '9' &&
                          installed.find(' ') == std::string::npos;
  if (is_version && (same_package_version(release, installed) || compare_debian_versions(installed, release) > 0))
    return false;
  return true;
}

ServerRowView build_server_row(const ServerRowInput& s, const std::optional<StatusEntry>& status,
                               const std::optional<ReleaseInfo>& release) {
  const bool probed = status && status->is_object() && !status->empty();
  const StatusEntry empty = StatusEntry::object();
  const StatusEntry& e = probed ? *status : empty;
  const bool online = probed && flag(e, "online");

  QString ssh, internet, tag;
  if (!probed) {
    tag = kTagPending;
    ssh = kDash;
    internet = kDash;
  } else if (online) {
    // A package that is there but not fully installed is no working module.
    tag = e.contains("package_state") ? kTagFail : kTagOk;
    ssh = kYes;
    internet = flag(e, "internet") ? kYes : kNo;
  } else {
    tag = kTagFail;
    // The login went through and a later step of the probe failed.
    ssh = flag(e, "logged_in") ? kYes : kNo;
    internet = kDash;
  }

  const QString version = member_text(e, "version", kNotProbed);
  const QString release_version = release ? to_q(release->version) : QString();

  ServerRowView row;
  row.ip = s.ip;
  row.state_tag = tag;
  row.cells = {s.name,
               s.ip,
               QString::number(s.port),
               s.login,
               ssh,
               version,
               release_version,
               member_text(e, "inn", QString()),
               internet,
               kCellEdit,
               kCellDelete,
               needs_update(e, online, version, release_version) ? kCellUpdateNeeded : kCellUpdate};
  return row;
}

QColor state_colour(const QString& tag) {
  if (tag == kTagOk) return QColor(0x1a, 0x7f, 0x37);
  if (tag == kTagFail) return QColor(0xcf, 0x22, 0x2e);
  if (tag == kTagPending) return QColor(0x6e, 0x77, 0x81);
  return {};
}

}  // namespace tavrix
