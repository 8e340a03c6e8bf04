/*
 * Holds the state behind the environment card and changes it from backend answers and bridge
 * events. The install and update methods funnel into `runTask`, which marks a key busy and starts
 * the work in the background; the key is freed by the start's own answer when nothing started, or
 * later by `onDone`. Either ending can lead to a new check, and both write to the same log. State
 * is changed only in callbacks and slots, while the background lambdas work on the backend and
 * their own copies.
 */
#include "setup/env_card_store.hpp"

#include "bridge/desktop_event_bridge.hpp"
#include "state/error_text.hpp"

namespace quorvane::desktop {

EnvCardStore::EnvCardStore(EnvironmentBackend& environment, BackgroundCalls& calls, DesktopEventBridge* events,
                           QObject* parent)
    : QObject(parent), environment_(environment), calls_(calls), log_(envcard::kLogLimit, this) {
  if (events != nullptr) {
    connect(events, &DesktopEventBridge::envSetupLog, this, &EnvCardStore::onLog);
    connect(events, &DesktopEventBridge::envSetupDone, this, &EnvCardStore::onDone);
  }
}

void EnvCardStore::loadIfNeeded() {
  if (!env_ && checksInFlight_ == 0) refresh();
  // `versionsRequested_` covers the time between asking and the answer, when `versions_` is still
  // empty, so a second card opened meanwhile does not ask again.
  if (!versions_ && !versionsRequested_) fetchVersions();
}

void EnvCardStore::refresh() {
  // Overlapping checks are counted, and the signal fires only when the count leaves zero or
  // returns to it. Two overlapping checks go 0, 1, 2, 1, 0 and signal twice, not four times.
  if (checksInFlight_++ == 0) Q_EMIT checkingChanged();
  EnvironmentBackend* b = &environment_;
  offMainNewest(
      calls_, this, envSlot_, [b] { return b->checkEnvironment(); },
      [this](EnvironmentSetup::EnvironmentStatus report) {
        env_ = std::move(report);
        Q_EMIT envChanged();
      },
      [this] {
        if (--checksInFlight_ == 0) Q_EMIT checkingChanged();
      });
}

void EnvCardStore::fetchVersions() {
  versionsRequested_ = true;
  EnvironmentBackend* b = &environment_;
  offMain(calls_, this, detail::orNothing([b] { return b->nodeVersions(); }),
          [this](std::optional<std::vector<EnvironmentSetup::NodeVersionOption>> versions) {
            // A listing that threw can be asked for again.
            if (!versions) {
              versionsRequested_ = false;
              return;
            }
            versions_ = std::move(*versions);
            Q_EMIT versionsChanged();
          });
}

void EnvCardStore::installNvm() {
  runTask("nvm", [](EnvironmentBackend& b) { return TaskAnswer{b.installNvm(), {}}; });
}

void EnvCardStore::installNode(const QString& version) {
  // The text is converted here, so the background call owns its string and does not depend on the
  // caller's `version`.
  runTask("node", [v = version.toStdString()](EnvironmentBackend& b) {
    const EnvironmentSetup::TaskStart start = b.installNode(v);
    if (start == EnvironmentSetup::TaskStart::started) return TaskAnswer{true, {}};
    // A version the core refuses says so on the card.
    return TaskAnswer{false, std::string(EnvironmentSetup::describe(start))};
  });
}

void EnvCardStore::installAgentCli(const QString& agentId, const QString& methodId) {
  runTask(envcard::cliInstallKey(agentId.toStdString()),
          [a = agentId.toStdString(), m = methodId.toStdString()](EnvironmentBackend& b) {
            return TaskAnswer{b.installAgentCli(a, m), {}};
          });
}

void EnvCardStore::updateAgentCli(const QString& agentId) {
  runTask(envcard::cliUpdateKey(agentId.toStdString()),
          [a = agentId.toStdString()](EnvironmentBackend& b) { return TaskAnswer{b.updateAgentCli(a), {}}; });
}

void EnvCardStore::runTask(const std::string& key, std::function<TaskAnswer(EnvironmentBackend&)> start) {
  if (isRunning(key)) return;
  // Busy is set before the start is queued. Should the end event overtake the start's answer,
  // `onDone` clears the key and the `started` branch below leaves it cleared.
  setRunning(key, true);
  Q_EMIT taskStarted(QString::fromStdString(key));
  EnvironmentBackend* b = &environment_;
  offMain(calls_, this, detail::orNothing([b, start = std::move(start)] { return start(*b); }),
          [this, key](std::optional<TaskAnswer> started) {
    // A start that threw started nothing.
    TaskAnswer answer = started ? std::move(*started) : TaskAnswer{false, callFailedText()};
    // A started task stays busy until its end arrives as an event; a task
    // that never started sends none.
    if (answer.started) return;
    setRunning(key, false);
    // Without a refusal text the key is freed silently; that is how an nvm or agent CLI start that
    // answers false ends.
    if (!answer.refusal.empty()) {
      log_.append(QLatin1Char('[') + QString::fromStdString(key) + QStringLiteral("] \u2717 ") +
                  QString::fromStdString(answer.refusal));
    }
    refresh();
  });
}

void EnvCardStore::setRunning(const std::string& key, bool running) {
  auto it = running_.find(key);
  // Only a change is signalled. A key not yet in the map counts as a change, even when `running`
  // is false.
  if (it != running_.end() && it->second == running) return;
  running_[key] = running;
  Q_EMIT tasksChanged();
}

void EnvCardStore::onLog(const QString& task, const QString& line) {
  log_.append(QLatin1Char('[') + task + QStringLiteral("] ") + line);
}

void EnvCardStore::onDone(const QString& task, bool ok, const QString& error) {
  const std::string key = task.toStdString();
  running_[key];  // a task the card never started gets a key of its own
  setRunning(key, false);
  // `trimmed` matters for a failure without a text: the ending is then "✗" with no trailing space.
  log_.append(QLatin1Char('[') + task + QStringLiteral("] ") +
              (ok ? QStringLiteral("\u2713 done") : (QStringLiteral("\u2717 ") + error).trimmed()));
  Q_EMIT taskEnded(task);
  // With no report held and no check running, nothing is reloaded; `loadIfNeeded` does the first
  // check. A check already under way may have looked before the task ended, so it is followed by a
  // newer one.
  if (env_ || checksInFlight_ > 0) refresh();
}

}  // namespace quorvane::desktop
