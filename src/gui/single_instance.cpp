#include "gui/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>

#include "core/console.h"
#include "core/constants.h"
#include "platform/files.h"

namespace tavrix {

namespace fs = std::filesystem;

namespace {

constexpr int kConnectWaitMs = 500;
constexpr int kReplyWaitMs = 3000;
constexpr int kRetryPauseMs = 200;
constexpr qint64 kMaxRequest = 512;
// A socket address holds at most 108 bytes on Linux (104 on the BSDs).
constexpr qsizetype kMaxSocketPath = 100;

const QByteArray kRaise = "raise";
const QByteArray kDone = "ok\n";

QString qPath(const fs::path& p) { return QString::fromStdU16String(p.u16string()); }

// The token a desktop gives a program it starts, by which that program may
// take the focus (Wayland's xdg-activation); handed to the first program.
bool validToken(const QByteArray& t) {
  static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9._:+/=-]{1,256}$"));
  return shape.match(QString::fromLatin1(t)).hasMatch();
}

QByteArray activationToken() {
  const QByteArray t = qgetenv("XDG_ACTIVATION_TOKEN");
  return validToken(t) ? t : QByteArray();
}

}  // namespace

QString InstanceGuard::socketName(const fs::path& data_dir) {
  std::error_code ec;
  fs::path dir = fs::weakly_canonical(fs::absolute(data_dir, ec), ec);
  if (dir.empty()) dir = data_dir;
#ifndef _WIN32
  const QString inside = qPath(dir / "tavrix.socket");
  if (inside.toLocal8Bit().size() <= kMaxSocketPath) return inside;
#endif
  const QByteArray digest =
      QCryptographicHash::hash(qPath(dir).toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
  return QStringLiteral("%1-%2").arg(QString::fromUtf8(kAppName), QString::fromLatin1(digest));
}

InstanceGuard::InstanceGuard(const fs::path& data_dir, int answer_wait_ms) : dir_(data_dir) {
  lock_ = std::make_unique<QLockFile>(qPath(dir_ / kLockFileName));
  // A program may run for weeks: its lock is never old enough to be taken.
  // A lock whose program is no longer running is taken over all the same.
  lock_->setStaleLockTime(0);
  if (tryLock()) return;
  if (role_ == Role::Unguarded) {
    // No lock file: a program that runs on the folder still answers.
    if (askToRaise()) role_ = Role::Raised;
    return;
  }
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    if (askToRaise()) {
      role_ = Role::Raised;
      return;
    }
    if (tryLock()) return;  // the other one ended meanwhile
    if (waited.elapsed() >= answer_wait_ms) break;
    QThread::msleep(kRetryPauseMs);
  }
  role_ = Role::Unanswered;
}

InstanceGuard::~InstanceGuard() { release(); }

bool InstanceGuard::tryLock() {
  if (lock_->tryLock(0)) {
    role_ = Role::First;
    make_private(dir_ / kLockFileName);
    return true;
  }
  switch (lock_->error()) {
    case QLockFile::LockFailedError:
      role_ = Role::Unanswered;
      break;
    case QLockFile::PermissionError:
      role_ = Role::Unguarded;
      reason_ = QStringLiteral("нет прав на запись в папку данных");
      break;
    default:
      role_ = Role::Unguarded;
      reason_ = QStringLiteral("файл блокировки не удалось создать");
      break;
  }
  return false;
}

bool InstanceGuard::askToRaise() {
  QLocalSocket socket;
  socket.connectToServer(socketName(dir_));
  if (!socket.waitForConnected(kConnectWaitMs)) return false;
  QByteArray request = kRaise;
  if (const QByteArray token = activationToken(); !token.isEmpty()) request += ' ' + token;
  request += '\n';
  socket.write(request);
  if (!socket.waitForBytesWritten(kReplyWaitMs)) return false;
  QByteArray reply;
  QElapsedTimer t;
  t.start();
  while (!reply.contains('\n') && t.elapsed() < kReplyWaitMs) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(kReplyWaitMs - t.elapsed()))) break;
    reply += socket.read(kMaxRequest);
  }
  return reply.startsWith(kDone);
}

bool InstanceGuard::serve(QObject* parent) {
  if (role_ != Role::First) return false;
  const QString name = socketName(dir_);
  // Only the lock's holder gets here: a socket left by a killed program is
  // nobody's and goes.
  QLocalServer::removeServer(name);
  server_ = new QLocalServer(parent);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    reason_ = server_->errorString();
    safe_print("Внимание: второй запуск программы не сможет найти это окно (" + name.toStdString() +
               "): " + reason_.toStdString());
    delete server_;
    server_ = nullptr;
    return false;
  }
  QObject::connect(server_, &QLocalServer::newConnection, server_, [srv = server_, guard = QPointer<InstanceGuard>(this)] {
    while (QLocalSocket* c = srv->nextPendingConnection()) {
      QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
      QObject::connect(c, &QLocalSocket::readyRead, c, [c, guard] {
        if (!c->canReadLine()) {
          if (c->bytesAvailable() > kMaxRequest) c->abort();
          return;
        }
        const QByteArray line = c->readLine(kMaxRequest).trimmed();
        const QList<QByteArray> words = line.split(' ');
        if (words.value(0) != kRaise) {
          c->abort();
          return;
        }
        if (const QByteArray token = words.value(1); validToken(token)) qputenv("XDG_ACTIVATION_TOKEN", token);
        safe_print("Программа запущена ещё раз с той же папкой данных: вместо второго окна показано это");
        if (guard) emit guard->raiseRequested();
        c->write(kDone);
        c->flush();
        c->disconnectFromServer();
      });
    }
  });
  make_private(fs::path(server_->fullServerName().toStdU16String()));
  return true;
}

void InstanceGuard::release() {
  if (server_) {
    server_->close();
    delete server_.data();
  }
  if (lock_ && role_ == Role::First) lock_->unlock();
}

void bringToFront(QWidget* window) {
  if (!window) return;
  if (window->isMinimized()) window->showNormal();
  window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace tavrix
