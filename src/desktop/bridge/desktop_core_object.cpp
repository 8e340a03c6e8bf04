/*
 * Mirrors the core's observable values into members that QML can read. The observers ignore the
 * value they are given and only ask the relay for a reload; `reload` then reads everything afresh
 * and emits a signal for each group that differs. A burst of changes therefore shares one pass,
 * and intermediate values may never be seen. The constructor runs the first reload directly, the
 * later ones come through the inbox.
 */
#include "desktop_core_object.hpp"

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

#include "desktop/desktop_core.hpp"
#include "protocol/raw_enum.hpp"

namespace quorvane::desktop {

// Observers run on the setter's thread and may race with destruction; they
// reach the object only through this relay, cleared under its lock first.
// The reload is handed over through the object's inbox, which a queued
// function outlives only together with the object.
struct DesktopCoreObject::Relay {
  std::mutex mu;
  DesktopCoreObject* target = nullptr;  // guarded by mu
  bool queued = false;                  // guarded by mu: one reload pending at most

  void changed() {
    // Held while posting as well: the destructor needs the same lock to clear `target`, so the
    // object and its inbox cannot go away in the middle of the post.
    std::lock_guard<std::mutex> lock(mu);
    if (target == nullptr || queued) return;
    queued = true;
    DesktopCoreObject* object = target;
    object->inbox_.post([this, object] {
      {
        // Cleared before the reload, not after it: a change that arrives once its value has been
        // read must queue another pass or it would be lost. The lock is released again before
        // `reload`, whose receivers may set a core value and so enter `changed` on this same
        // thread.
        std::lock_guard<std::mutex> inner(mu);
        queued = false;
      }
      object->reload();
    });
  }
};

DesktopCoreObject::DesktopCoreObject(DesktopCore* core, QObject* parent)
    : QObject(parent), core_(core), relay_(std::make_shared<Relay>()) {
  relay_->target = this;
  if (core_ == nullptr) return;
  // Observers hold the relay weakly: one that runs after the object is gone finds nothing to lock
  // and returns.
  std::weak_ptr<Relay> weak = relay_;
  auto poke = [weak](const auto&) {
    if (auto relay = weak.lock()) relay->changed();
  };
  subscriptions_.push_back(core_->runtimeState.subscribe(poke));
  subscriptions_.push_back(core_->isRunning.subscribe(poke));
  subscriptions_.push_back(core_->httpPort.subscribe(poke));
  subscriptions_.push_back(core_->lanIP.subscribe(poke));
  subscriptions_.push_back(core_->deviceName.subscribe(poke));
  subscriptions_.push_back(core_->deviceId.subscribe(poke));
  subscriptions_.push_back(core_->activeAgentID.subscribe(poke));
  subscriptions_.push_back(core_->pairingCode.subscribe(poke));
  subscriptions_.push_back(core_->serviceNote.subscribe(poke));
  subscriptions_.push_back(core_->serviceOwner.subscribe(poke));
  // Reads after subscribing, so a change between the two steps is either read here or queued by
  // its observer.
  reload();
}

DesktopCoreObject::~DesktopCoreObject() {
  // Dropped before the lock is taken, since an observer on another thread may be waiting for that
  // lock in `changed`. Such a late one then finds `target` null.
  subscriptions_.clear();
  std::lock_guard<std::mutex> lock(relay_->mu);
  relay_->target = nullptr;
}

void DesktopCoreObject::reload() {
  if (core_ == nullptr) return;
  auto text = [](const std::string& s) { return QString::fromStdString(s); };
  QString state = text(std::string(raw_value(core_->runtimeState.get())));
  if (state != runtimeState_) {
    runtimeState_ = state;
    // Receivers connected directly run before the values further down are read, so here they may
    // still see the old `isRunning`.
    Q_EMIT runtimeStateChanged();
  }
  bool running = core_->isRunning.get();
  if (running != isRunning_) {
    isRunning_ = running;
    Q_EMIT isRunningChanged();
  }
  QString ip = text(core_->lanIP.get().value_or(""));
  std::optional<std::uint16_t> p = core_->httpPort.get();
  int port = p ? static_cast<int>(*p) : 0;
  // Address and port share one signal, and both are stored before it goes out, so a receiver never
  // sees a new address with an old port. A missing address reads as empty, a missing port as 0.
  if (ip != lanIP_ || port != httpPort_) {
    lanIP_ = ip;
    httpPort_ = port;
    Q_EMIT endpointChanged();
  }
  QString name = text(core_->deviceName.get());
  QString id = text(core_->deviceId.get());
  if (name != deviceName_ || id != deviceId_) {
    deviceName_ = name;
    deviceId_ = id;
    Q_EMIT deviceChanged();
  }
  QString agent = text(core_->activeAgentID.get());
  if (agent != activeAgentID_) {
    activeAgentID_ = agent;
    Q_EMIT activeAgentIDChanged();
  }
  QString code = text(core_->pairingCode.get().value_or(""));
  if (code != pairingCode_) {
    pairingCode_ = code;
    Q_EMIT pairingChanged();
  }
  QString note = text(core_->serviceNote.get());
  const std::optional<std::int64_t> owner = core_->serviceOwner.get();
  // The owner's id is 64 bits wide and is passed on only if it fits a positive int: 4321 stays
  // 4321, while 5000000000 becomes 0 rather than a cut-off number. Without a note the id is 0 too.
  const bool pidFits = owner && *owner > 0 && *owner <= std::numeric_limits<int>::max();
  const int pid = !note.isEmpty() && pidFits ? static_cast<int>(*owner) : 0;
  if (note != serviceNote_ || pid != serviceOwnerPid_) {
    serviceNote_ = note;
    serviceOwnerPid_ = pid;
    Q_EMIT serviceNoteChanged();
  }
}

}  // namespace quorvane::desktop
