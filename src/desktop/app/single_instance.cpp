/*
 * Decides by a lock file which process is the primary one, and lets later launches reach it over a
 * local socket. `claim` tries the lock once without waiting: winning it leads to `listen`, losing
 * it to `askRunning`, which exchanges one line each way. `onConnection` answers from the primary's
 * event loop, so a later launch gets its reply only while that loop runs. The lock alone settles
 * the role; the socket just carries the messages.
 */
#include "single_instance.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

namespace quorvane::desktop {

namespace {
constexpr QByteArrayView kShow = "show\n";
constexpr QByteArrayView kOk = "ok\n";
constexpr int kServedConnectionMs = 2000;  // a client that says nothing is dropped
}  // namespace

SingleInstance::SingleInstance(QString runtimeDir, QString name, QObject* parent)
    : QObject(parent), dir_(std::move(runtimeDir)), name_(std::move(name)) {
  // The option takes effect when the server starts listening, so it has to be set before `listen`.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance() {
  // Closing comes before unlocking: once the lock is free, another process may create its own
  // socket at the same path, which a late close could remove.
  server_.close();
  if (lock_) lock_->unlock();
}

QString SingleInstance::socketPath() const { return QDir(dir_).filePath(name_ + QStringLiteral(".sock")); }

SingleInstance::Role SingleInstance::claim(std::chrono::milliseconds limit) {
  if (!QDir().mkpath(dir_)) {
    error_ = QStringLiteral("cannot create the runtime folder %1").arg(dir_);
    return Role::failed;
  }
  QFile::setPermissions(dir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  lock_ = std::make_unique<QLockFile>(QDir(dir_).filePath(name_ + QStringLiteral(".lock")));
  // A lock left by a process that died is taken over (QLockFile checks its pid).
  if (lock_->tryLock(0)) return listen() ? Role::primary : Role::failed;
  // Only LockFailedError means that another process holds the lock. After other errors there may
  // be nobody to ask, so the claim fails at once instead of using up the limit.
  if (lock_->error() != QLockFile::LockFailedError) {
    error_ = QStringLiteral("cannot create the lock file in %1").arg(dir_);
    return Role::failed;
  }
  return askRunning(limit) ? Role::secondary : Role::failed;
}

bool SingleInstance::listen() {
  // Whoever held the lock before is gone: its socket file is stale.
  QLocalServer::removeServer(socketPath());
  if (server_.listen(socketPath())) return true;
  error_ = QStringLiteral("cannot listen on %1: %2").arg(socketPath(), server_.errorString());
  return false;
}

bool SingleInstance::askRunning(std::chrono::milliseconds limit) {
  // One deadline covers connecting, writing and reading together: with a limit of 5000 ms and 1200
  // ms spent on connecting, the write may wait 3800 ms at most.
  QDeadlineTimer deadline(limit);
  // The running process may hold the lock a moment before it listens.
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      socket.write(kShow.data(), kShow.size());
      if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) break;
      QByteArray answer;
      // The answer may come in pieces, such as "o" and then "k\n", so reading goes on until a
      // newline, a timeout or a disconnect. Only a failed connection is retried; a wrong or absent
      // answer ends the attempt.
      while (!answer.contains('\n') && socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
        answer += socket.readAll();
      }
      if (answer == kOk.toByteArray()) return true;
      break;
    }
    QThread::msleep(50);  // not listening yet: try again until the limit
  }
  error_ = QStringLiteral("another Quorvane is running but did not answer");
  return false;
}

void SingleInstance::onConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The socket is the timer's context, so the timer is dropped if the socket is deleted first.
    QTimer::singleShot(kServedConnectionMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        // Without a newline at most 64 bytes are tolerated, which bounds what a client can make
        // this process buffer; the request itself takes 5.
        if (socket->bytesAvailable() > 64) socket->abort();
        return;
      }
      const QByteArray line = socket->readLine(64);
      if (line == kShow.toByteArray()) {
        socket->write(kOk.data(), kOk.size());
        // Sent before the signal, so that slow receivers of `showRequested` do not use up the
        // other launch's time limit.
        socket->flush();
        Q_EMIT showRequested();
      }
      socket->disconnectFromServer();
    });
  }
}

}  // namespace quorvane::desktop
