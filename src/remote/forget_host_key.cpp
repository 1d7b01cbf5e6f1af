/*
 * Carries the removal of a recorded host key from an error box or a comparison to the user's
 * answer. Both routes, connection_error_box and offer_to_forget, end in ask_and_forget_key, which
 * asks, removes the record and reports the outcome. The comparison is split in two:
 * compare_host_keys does the file and network work, and its result is handed to offer_to_forget
 * for the boxes.
 */
#include "remote/forget_host_key.h"

#include "platform/text.h"
#include "remote/known_hosts.h"
#include "remote/ssh_ops.h"

namespace tavrix {

namespace {

const QString kTitle = QStringLiteral("Забыть старый ключ");

// A key whose base64 does not decode has an empty fingerprint, so its type stands alone.
QString key_text(const SshHostKey& key) {
  return to_q(key.type) + QStringLiteral(" ") + to_q(host_key_fingerprint(key));
}

QString server_text(const std::string& host, int port) {
  return to_q(host) + QStringLiteral(":") + QString::number(port);
}

}  // namespace

QString forget_key_question(const std::string& host, int port, const SshHostKey& stored,
                            const OfferedKey& offered) {
  // One arg call with both values substitutes in a single pass. With chained calls, the "%2" in a
  // host such as fe80::1%2 would be replaced by the key text.
  QString text = QStringLiteral("Сервер %1\n\nСохранённый ключ:\n%2\n\n").arg(server_text(host, port), key_text(stored));
  if (const auto* key = std::get_if<SshHostKey>(&offered)) {
    text += QStringLiteral("Ключ, который сервер предъявляет сейчас:\n%1\n").arg(key_text(*key));
    // The same test of type and base64 that check_known_host uses to accept a key.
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

void ask_and_forget_key(Prompts& prompts, QWidget* parent, const std::filesystem::path& known_hosts,
                        const std::string& host, int port, const SshHostKey& stored,
                        const OfferedKey& offered) {
  if (!prompts.ask_yes_no(parent, kTitle, forget_key_question(host, port, stored, offered))) return;
  try {
    // The record can change while the question is open, so the key that was shown goes along as a
    // condition. False means that it no longer matched or was gone; read and write failures arrive
    // as exceptions.
    if (forget_host_key(known_hosts, host, port, stored)) {
      prompts.info(parent, kTitle,
                   QStringLiteral("Старый ключ сервера %1 забыт. Следующее подключение сохранит новый ключ.")
                       .arg(server_text(host, port)));
    } else {
      prompts.warning(parent, kTitle,
                      QStringLiteral("Сохранённый ключ сервера %1 уже не тот, что был показан, или его нет: "
                                     "ничего не удалено.")
                          .arg(server_text(host, port)));
    }
  } catch (const std::exception& e) {
    prompts.error(parent, QStringLiteral("Ошибка"), QStringLiteral("Не удалось забыть ключ: %1").arg(to_q(e.what())));
  }
}

void connection_error_box(Prompts& prompts, QWidget* parent, const QString& title, const QString& text,
                          const std::filesystem::path& known_hosts, const std::string& host, int port) {
  // A copy, not a reference into the shared table: another thread may end the refusal while the
  // box is open, and the keys used below stay valid.
  const std::optional<HostKeyRefusal> refusal = standing_key_refusal(known_hosts, host, port);
  if (!refusal) {
    prompts.error(parent, title, text);
    return;
  }
  if (prompts.error_with_action(parent, title, text, kForgetKeyAction))
    ask_and_forget_key(prompts, parent, known_hosts, host, port, refusal->stored, refusal->offered);
}

KeyComparison compare_host_keys(const std::filesystem::path& known_hosts, const std::string& host, int port,
                                int connect_timeout_s) {
  KeyComparison k;
  try {
    k.stored = recorded_host_key(known_hosts, host, port);
  } catch (const std::exception& e) {
    k.read_error = e.what();
    return k;
  }
  // The handshake is made only when there is a recorded key to compare. Otherwise `offered` keeps
  // its default, an empty SshHostKey that says nothing about the server.
  if (k.stored) k.offered = fetch_offered_host_key(host, port, connect_timeout_s);
  return k;
}

void offer_to_forget(Prompts& prompts, QWidget* parent, const std::filesystem::path& known_hosts,
                     const std::string& host, int port, const KeyComparison& keys) {
  // The order matters: after a read error `stored` is empty too, and testing it first would report
  // a missing record instead of the failure.
  if (!keys.read_error.empty()) {
    prompts.error(parent, QStringLiteral("Ошибка"), to_q(keys.read_error));
  } else if (!keys.stored) {
    prompts.info(parent, kTitle,
                 QStringLiteral("Для сервера %1 ключ не сохранён: следующее подключение сохранит тот ключ, "
                                "который предъявит сервер.")
                     .arg(server_text(host, port)));
  } else {
    ask_and_forget_key(prompts, parent, known_hosts, host, port, *keys.stored, keys.offered);
  }
}

}  // namespace tavrix
