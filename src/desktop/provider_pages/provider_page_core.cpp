/*
 * Keeps a provider page's visible state and signals its changes. QML's services arrive through
 * componentComplete, and until they are set, loads and writes do nothing. The subclasses' store
 * calls drive the busy count, the error line and the sheet through these setters.
 */
#include "provider_pages/provider_page_core.hpp"


namespace quorvane::desktop {

ProviderPageCore::ProviderPageCore(QObject* parent) : QObject(parent) {}

void ProviderPageCore::setServices(ProviderBackend& backend, BackgroundCalls& calls, const I18n* i18n) {
  backend_ = &backend;
  calls_ = &calls;
  i18n_ = i18n;
}

void ProviderPageCore::componentComplete() {
  if (givenProviders_ == nullptr || givenCalls_ == nullptr) return;
  setServices(*givenProviders_, *givenCalls_, givenI18n_);
}

void ProviderPageCore::closeSheet() {
  if (!sheetOpen_) return;
  sheetOpen_ = false;
  setSheetError({});
  Q_EMIT sheetChanged();
}

void ProviderPageCore::openSheet(bool isNew) {
  sheetOpen_ = true;
  editingNew_ = isNew;
  setSheetError({});
  Q_EMIT sheetChanged();
}

void ProviderPageCore::setSheetError(const QString& error) {
  if (sheetError_ == error) return;
  sheetError_ = error;
  Q_EMIT sheetErrorChanged();
}

void ProviderPageCore::askDelete(const QString& id) {
  if (busy()) return;
  setConfirmId(id);
}

void ProviderPageCore::confirmDelete(const QString& id) {
  // The id must still be the armed one, so confirming any other row deletes nothing.
  if (busy() || confirmId_ != id) return;
  setConfirmId({});
  removeProvider(id);
}

void ProviderPageCore::setError(const QString& error) {
  if (error_ == error) return;
  error_ = error;
  Q_EMIT errorChanged();
}

void ProviderPageCore::setConfirmId(const QString& id) {
  if (confirmId_ == id) return;
  confirmId_ = id;
  Q_EMIT confirmIdChanged();
}

void ProviderPageCore::setPending(int pending) {
  const bool was = busy();
  pending_ = pending;
  // Going from one running write to two keeps busy true, so no signal is sent.
  if (busy() != was) Q_EMIT busyChanged();
}

}  // namespace quorvane::desktop
