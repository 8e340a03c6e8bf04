/*
 * Copies values derived from a store snapshot into the cached fields that the QML properties read.
 * Each update compares new values with the cached ones, stores those that differ and emits only
 * the matching signals. Where several fields are updated together, the signals come after all of
 * them are stored, so a handler that reads a neighbouring property sees the same snapshot.
 */
#include "store_views.hpp"

namespace quorvane::desktop {

namespace {

/// Stores `next` in `field`; true when it differed.
template <typename T>
bool assign(T& field, T next) {
  if (field == next) return false;
  field = std::move(next);
  return true;
}

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void StoreStatus::update(const StoreSnapshot& s) {
  bool moved = assign(present_, s.status.has_value());
  // `assign` stands left of `||` on purpose: with `moved` first, a change of `present_` would
  // short-circuit and leave the runtime state stale.
  moved = assign(runtimeState_, text(desktop::runtimeState(s))) || moved;
  if (moved) Q_EMIT changed();
}

QString StorePairing::code() const { return info_ && info_->code ? text(*info_->code) : QString(); }

void StorePairing::setInfo(std::optional<PairingInfo> v) {
  if (assign(info_, std::move(v))) Q_EMIT changed();
}

void StorePairing::countSuccess() {
  // No comparison here, since every call changes the count.
  ++successCount_;
  Q_EMIT successCountChanged();
}

void StorePairing::setCopied(bool v) {
  if (assign(copied_, v)) Q_EMIT copiedChanged();
}

void StoreActiveConv::update(const StoreSnapshot& s) {
  bool idMoved = assign(hasId_, s.activeConvId.has_value());
  idMoved = assign(id_, text(s.activeConvId.value_or(""))) || idMoved;
  bool loadedMoved = assign(loaded_, s.activeConv.has_value());
  // The title is empty both while no conversation is loaded and when the loaded one has none;
  // `loaded_` separates the two.
  loadedMoved = assign(title_, s.activeConv && s.activeConv->title ? text(*s.activeConv->title) : QString()) ||
                loadedMoved;
  if (idMoved) Q_EMIT idChanged();
  if (loadedMoved) Q_EMIT loadedChanged();
}

void StoreComposer::update(const StoreSnapshot& s, const std::optional<std::string>& lastRole) {
  bool agentMoved = assign(agentId_, text(effectiveAgentId(s)));
  agentMoved = assign(agentName_, text(convAgentName(s))) || agentMoved;
  const bool busy = desktop::isBusy(s);
  const bool busyMoved = assign(busy_, busy);
  const bool draftMoved = assign(draftText_, text(desktop::draftText(s)));
  const bool modelMoved = assign(modelKey_, text(currentModelKey(s)));
  const bool modeMoved = assign(approvalMode_, text(effectiveApprovalMode(s)));
  std::optional<std::string> folder = effectiveWorkdir(s);
  // No folder stays nullopt instead of becoming an empty string, because `hasWorkdir` reports
  // whether a value is held.
  const bool workdirMoved = assign(workdir_, folder ? std::optional<QString>(text(*folder)) : std::nullopt);
  const bool flagsMoved = assign(flags_, chatFlags(busy, lastRole));
  if (agentMoved) Q_EMIT agentChanged();
  if (busyMoved) Q_EMIT busyChanged();
  if (draftMoved) Q_EMIT draftTextChanged();
  if (modelMoved) Q_EMIT modelKeyChanged();
  if (modeMoved) Q_EMIT approvalModeChanged();
  if (workdirMoved) Q_EMIT workdirChanged();
  if (flagsMoved) Q_EMIT chatFlagsChanged();
}

}  // namespace quorvane::desktop
