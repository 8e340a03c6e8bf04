// A state store over the scripted desktop backend for the chat workspace's
// QML tests and screens. QML reaches it as the singleton `ChatRig` (see
// qml_tests_main.cpp) to script conversations, approvals and failures and to
// read the backend's recorded calls. GUI thread only.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <memory>

#include "app/desktop_services.hpp"
#include "state/background_calls.hpp"
#include "state/desktop_app_state.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_scheduler.hpp"

namespace quorvane::desktop::test {

// What a rig scripts on the backend and asks of the store; ChatRig's
// methods of the same names over its own backend and store.
namespace script {
void setConversation(FakeDesktopBackend& backend, const QString& id, const QString& title, const QString& agent,
                     const QVariantList& messages, bool busy);
void setApprovals(FakeDesktopBackend& backend, const QString& convId, const QVariantList& approvals);
bool open(DesktopAppState& state, const QString& id);
bool refetch(FakeDesktopBackend& backend, DesktopAppState& state, QtPoolCalls& calls);
}  // namespace script

class ChatRig : public QObject {
  Q_OBJECT

 public:
  /// `setupCompleted`: what the environment reports at the first load.
  explicit ChatRig(bool setupCompleted = true, QObject* parent = nullptr);
  ~ChatRig() override;

  FakeDesktopBackend& backend() { return backend_; }
  FakeEnvironmentBackend& environment() { return env_; }
  ManualScheduler& scheduler() { return scheduler_; }
  DesktopAppState& state() { return *state_; }
  /// Puts the rig's store and backends into `services`.
  void fill(DesktopServices& services);

  /// A conversation of `agent` with `messages` (maps with "role", "text" and
  /// optionally "createdAtMs"); `busy` gives it a running command.
  Q_INVOKABLE void setConversation(const QString& id, const QString& title, const QString& agent,
                                   const QVariantList& messages, bool busy);
  /// Approvals waiting in `convId`: maps with "id", "text" and "reasons" (labels).
  Q_INVOKABLE void setApprovals(const QString& convId, const QVariantList& approvals);
  /// What `agent`'s terminal shows ("idle", "running"); the store sees it
  /// at its next terminal read.
  Q_INVOKABLE void setTerminalStatus(const QString& agent, const QString& status);
  /// The next sends fail with `message` (empty: they succeed again).
  Q_INVOKABLE void failSends(const QString& message);
  /// Starts the store and waits (turning the event loop) for its first load.
  Q_INVOKABLE bool load();
  /// Opens `id` and waits until its messages are in the store.
  Q_INVOKABLE bool open(const QString& id);
  /// Fetches the open conversation again and waits for the answer.
  Q_INVOKABLE bool refetch();
  Q_INVOKABLE QStringList calls() const;
  Q_INVOKABLE int count(const QString& line) const;
  Q_INVOKABLE void clearCalls() { backend_.clearCalls(); }

 private:
  FakeDesktopBackend backend_;
  FakeEnvironmentBackend env_;
  ManualScheduler scheduler_;
  QtPoolCalls calls_;
  std::unique_ptr<DesktopAppState> state_;
};

}  // namespace quorvane::desktop::test
