/*
 * Puts together the texts and data for dropping a recorded host key. compare_host_keys looks up
 * the record first and contacts the server only when there is one; the two keys it returns are
 * what forget_key_question shows. connection_failure works apart from them, attaching to an error
 * text whatever key refusal stands for that server at the moment of the call.
 */
#include "remote/forget_host_key.h"

#include "platform/text.h"
#include "remote/known_hosts.h"
#include "remote/ssh_ops.h"

namespace tavrix {

namespace {

QString key_text(const SshHostKey& key) {
  return to_q(key.type) + QStringLiteral(" ") + to_q(host_key_fingerprint(key));
}

QString server_text(const std::string& host, int port) {
  return to_q(host) + QStringLiteral(":") + QString::number(port);
}

}  // namespace

QString forget_key_question(const std::string& host, int port, const SshHostKey& stored,
                            const OfferedKey& offered) {
  // Both values go in through one arg call, so a "%1" or "%2" inside the host name is not taken
  // for a placeholder.
  QString text = QStringLiteral("Сервер %1\n\nСохранённый ключ:\n%2\n\n").arg(server_text(host, port), key_text(stored));
  if (const auto* key = std::get_if<SshHostKey>(&offered)) {
    text += QStringLiteral("Ключ, который сервер предъявляет сейчас:\n%1\n").arg(key_text(*key));
    if (key->type == stored.type && key->base64 == stored.base64)
      text += QStringLiteral("(ключи совпадают)\n");
  } else {
    text += QStringLiteral("Ключ, который сервер предъявляет сейчас, прочитать не удалось: %1\n")
                .arg(to_q(std::get<std::string>(offered)));
  }
  text += QStringLiteral(
      "\nЗабыть сохранённый ключ? Следующее подключение сохранит тот ключ, который предъявит сервер. "
      "Делайте это, только если знаете, почему ключ сменился (например, система на сервере "
      "переустановлена).");
  return text;
}

ConnectionFailure connection_failure(const QString& text, const std::filesystem::path& known_hosts,
                                     const std::string& host, int port) {
  return ConnectionFailure{text, host, port, standing_key_refusal(known_hosts, host, port)};
}

KeyComparison compare_host_keys(const std::filesystem::path& known_hosts, const std::string& host, int port,
                                int connect_timeout_s) {
  KeyComparison k;
  try {
    // A failed read ends the comparison before any network traffic.
    k.stored = recorded_host_key(known_hosts, host, port);
  } catch (const std::exception& e) {
    k.read_error = e.what();
    return k;
  }
  // Without a stored key, `offered` keeps its default, an SshHostKey with empty strings rather
  // than an error text, so look at `stored` before using it.
  if (k.stored) k.offered = fetch_offered_host_key(host, port, connect_timeout_s);
  return k;
}

}  // namespace tavrix
