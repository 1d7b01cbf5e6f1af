// One program per data folder. Two windows on one list would each write
// their own whole copy of it and lose the other's changes, so the first
// program holds a lock file in the data folder and listens on a local
// socket; a later start on the same folder finds it there, has it bring its
// window to the front, and ends.
#pragma once

#include <QLocalServer>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <memory>

class QLockFile;
class QObject;
class QWidget;

namespace tavrix {

class InstanceGuard : public QObject {
  Q_OBJECT
 public:
  enum class Role {
    // This program holds the folder's lock: it runs and serves later starts.
    First,
    // Another program holds it and has been asked to show its window.
    Raised,
    // Another program holds it but did not answer: this one must not run.
    Unanswered,
    // No lock could be made (a read-only folder, say): this one runs
    // unguarded; its saves fail there all the same.
    Unguarded,
  };

  // Takes the lock of `data_dir`; a lock left by a program that is no longer
  // running is taken over. When another program holds it, it is asked to
  // come forward, retrying for up to `answer_wait_ms` while it is still
  // starting (it may also end meanwhile: its lock is then taken).
  explicit InstanceGuard(const std::filesystem::path& data_dir, int answer_wait_ms = 10000);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  Role role() const { return role_; }
  // Why the lock could not be made (Unguarded).
  const QString& reason() const { return reason_; }

  // For the first program: answers later starts by emitting raiseRequested
  // on the UI thread. False (with reason()) when the socket could not be
  // opened; the lock holds all the same.
  bool serve(QObject* parent);
  // Gives up the socket and the lock now (the program leaves through _exit,
  // which runs no destructor).
  void release();

  // The local socket's name for a data folder: a path inside the folder
  // when it is short enough for a socket address, else a name of the
  // system's own (a named pipe on Windows, a socket in the temporary folder
  // otherwise) derived from the folder's path.
  static QString socketName(const std::filesystem::path& data_dir);

 signals:
  // A later start asked for this program's window.
  void raiseRequested();

 private:
  bool tryLock();
  bool askToRaise();

  std::filesystem::path dir_;
  std::unique_ptr<QLockFile> lock_;
  QPointer<QLocalServer> server_;
  Role role_ = Role::Unguarded;
  QString reason_;
};

// Shows a window in front of the others: restored when minimised, raised
// and given the focus, as far as the window system lets a program do so.
void bringToFront(QWidget* window);

}  // namespace tavrix
