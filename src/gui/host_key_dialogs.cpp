#include "gui/host_key_dialogs.h"

#include "gui/message_boxes.h"
#include "platform/text.h"
#include "remote/known_hosts.h"

namespace tavrix {

namespace {

const QString kTitle = QStringLiteral("Забыть старый ключ");

QString serverText(const std::string& host, int port) {
  return to_q(host) + QStringLiteral(":") + QString::number(port);
}

}  // namespace

void HostKeyDialogs::askAndForgetKey(QWidget* parent, const std::string& host, int port,
                                        const SshHostKey& stored, const OfferedKey& offered) const {
  if (!prompts_.askYesNo(parent, kTitle, forget_key_question(host, port, stored, offered))) return;
  try {
    if (forget_host_key(knownHosts_, host, port, stored)) {
      prompts_.info(parent, kTitle,
                    QStringLiteral("Старый ключ сервера %1 забыт. Следующее подключение сохранит новый ключ.")
                        .arg(serverText(host, port)));
    } else {
      prompts_.warning(parent, kTitle,
                       QStringLiteral("Сохранённый ключ сервера %1 уже не тот, что был показан, или его нет: "
                                      "ничего не удалено.")
                           .arg(serverText(host, port)));
    }
  } catch (const std::exception& e) {
    prompts_.error(parent, kBoxError,
                   QStringLiteral("Не удалось забыть ключ: %1").arg(to_q(e.what())));
  }
}

void HostKeyDialogs::connectionErrorBox(QWidget* parent, const QString& title,
                                          const ConnectionFailure& failure) const {
  if (!failure.key_refused) {
    prompts_.error(parent, title, failure.text);
    return;
  }
  if (prompts_.errorWithAction(parent, title, failure.text, kForgetKeyAction))
    askAndForgetKey(parent, failure.host, failure.port, failure.key_refused->stored,
                       failure.key_refused->offered);
}

void HostKeyDialogs::offerToForget(QWidget* parent, const std::string& host, int port,
                                     const KeyComparison& keys) const {
  if (!keys.read_error.empty()) {
    prompts_.error(parent, kBoxError, to_q(keys.read_error));
  } else if (!keys.stored) {
    prompts_.info(parent, kTitle,
                  QStringLiteral("Для сервера %1 ключ не сохранён: следующее подключение сохранит тот ключ, "
                                 "который предъявит сервер.")
                      .arg(serverText(host, port)));
  } else {
    askAndForgetKey(parent, host, port, *keys.stored, keys.offered);
  }
}

}  // namespace tavrix
