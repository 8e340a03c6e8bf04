// The environment card's process-wide store: the last environment report,
// the installable Node.js versions (fetched once per process), which install
// tasks run, and the install log. Cards come and go with the settings
// overlay; the store lives for the whole run and takes the core's
// "env-setup-log" and "env-setup-done" events from the start, so lines and
// ends that arrive while no card is shown are there when the next one is.
//
// Task keys ("nvm", "node", "cli:<agent>", "cli-upd:<agent>") equal the
// core's task ids. A key is busy from `runTask` until its "env-setup-done";
// when the core started no task it is cleared as soon as the answer comes
// back. A task's end adds "[task] ✓ done" or "[task] ✗ <error>" to the log
// and reloads the report once (when one was ever loaded); a Node.js version
// the core refuses adds "[node] ✗ <the core's reason>". Lines of tasks the
// card never started ("node-switch") are logged like any other.
//
// Backend calls run off the GUI thread; the report slot keeps only the
// newest check's answer. The store is confined to the GUI thread (no lock).
// `environment`, `calls` and `events` must outlive it.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "setup/env_card_rows.hpp"
#include "setup/env_log_model.hpp"
#include "state/background_calls.hpp"
#include "state/environment_backend.hpp"
#include "state/request_generation.hpp"

namespace quorvane::desktop {

class DesktopEventBridge;

class EnvCardStore : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasEnv READ hasEnv NOTIFY envChanged)
  Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
  Q_PROPERTY(bool anyRunning READ anyRunning NOTIFY tasksChanged)
  Q_PROPERTY(quorvane::desktop::EnvLogModel* log READ log CONSTANT)

 public:
  /// `events` may be null (no event intake; tests call `onLog`/`onDone`).
  EnvCardStore(EnvironmentBackend& environment, BackgroundCalls& calls, DesktopEventBridge* events,
               QObject* parent = nullptr);

  const envcard::Report& env() const { return env_; }
  const std::optional<std::vector<EnvironmentSetup::NodeVersionOption>>& versions() const { return versions_; }
  const envcard::TaskFlags& taskRunning() const { return running_; }
  bool hasEnv() const { return env_.has_value(); }
  /// An environment check is under way.
  bool checking() const { return checksInFlight_ > 0; }
  bool anyRunning() const { return envcard::anyRunning(running_); }
  bool isRunning(const std::string& key) const { return envcard::isRunning(running_, key); }
  EnvLogModel* log() { return &log_; }

  /// Checks the environment when no report is held and fetches the version
  /// list when none was fetched yet; otherwise does nothing.
  void loadIfNeeded();
  /// Checks the environment anew.
  Q_INVOKABLE void refresh();

  /// The card's install and update buttons. Each does nothing while its key
  /// is busy.
  Q_INVOKABLE void installNvm();
  Q_INVOKABLE void installNode(const QString& version);
  Q_INVOKABLE void installAgentCli(const QString& agentId, const QString& methodId);
  Q_INVOKABLE void updateAgentCli(const QString& agentId);

  /// Event intake (connected to the bridge; called directly by tests).
  void onLog(const QString& task, const QString& line);
  void onDone(const QString& task, bool ok, const QString& error);

 Q_SIGNALS:
  void envChanged();
  void checkingChanged();
  void versionsChanged();
  void tasksChanged();
  /// A task key became busy through `runTask` (a card opens its log).
  void taskStarted(const QString& key);
  /// A task's end arrived (a card opens its log).
  void taskEnded(const QString& key);

 private:
  /// What a task's start answered: whether the core started it, and the
  /// core's refusal to show when it said why it did not.
  struct TaskAnswer {
    bool started = false;
    std::string refusal;
  };
  /// Marks `key` busy and runs `start` off the GUI thread. A task that did
  /// not start is cleared at once; a refusal is logged as "[key] ✗ <why>".
  void runTask(const std::string& key, std::function<TaskAnswer(EnvironmentBackend&)> start);
  void setRunning(const std::string& key, bool running);
  void fetchVersions();

  EnvironmentBackend& environment_;
  BackgroundCalls& calls_;
  envcard::Report env_;
  std::optional<std::vector<EnvironmentSetup::NodeVersionOption>> versions_;
  bool versionsRequested_ = false;
  envcard::TaskFlags running_;
  int checksInFlight_ = 0;
  ResultSlot envSlot_;
  EnvLogModel log_;
};

}  // namespace quorvane::desktop
