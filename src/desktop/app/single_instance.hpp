// One desktop process per user. The first launch holds a lock file and
// listens on a local socket in the runtime folder (owner-only access); a
// later launch finds the lock taken, sends "show" to the running one, waits
// for its answer (with a time limit) and ends. The running one answers "ok"
// and emits `showRequested`.
// GUI thread only. `claim` blocks briefly (a second launch, before any window).
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace quorvane::desktop {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Role {
    primary,    ///< this process runs the application and listens
    secondary,  ///< another one runs; it was asked to show its window
    failed      ///< neither: see `error()`
  };

  /// `runtimeDir` holds the lock and the socket (created 0700 when missing).
  explicit SingleInstance(QString runtimeDir, QString name = QStringLiteral("quorvane-desktop"),
                          QObject* parent = nullptr);
  ~SingleInstance() override;

  /// Takes the lock and listens, or asks the running process to show its
  /// window, waiting at most `limit` for it to answer.
  Role claim(std::chrono::milliseconds limit = std::chrono::seconds(5));
  QString error() const { return error_; }
  QString socketPath() const;

 Q_SIGNALS:
  /// Another launch asked this one to show its window.
  void showRequested();

 private:
  bool listen();
  bool askRunning(std::chrono::milliseconds limit);
  void onConnection();

  QString dir_;
  QString name_;
  QString error_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
};

}  // namespace quorvane::desktop
