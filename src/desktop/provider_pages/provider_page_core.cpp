#include "provider_pages/provider_page_core.hpp"

#include "app/desktop_services.hpp"

namespace quorvane {

ProviderPageCore::ProviderPageCore(QObject* parent) : QObject(parent) {}

void ProviderPageCore::setServices(ProviderBackend& backend, BackgroundCalls& calls, const I18n* i18n) {
  backend_ = &backend;
  calls_ = &calls;
  i18n_ = i18n;
}

void ProviderPageCore::classBegin() {
  DesktopServices* services = servicesFor(this);
  if (services == nullptr || services->providers == nullptr || services->calls == nullptr) return;
  setServices(*services->providers, *services->calls, services->i18n);
}

void ProviderPageCore::closeSheet() {
  if (!sheetOpen_) return;
  sheetOpen_ = false;
  Q_EMIT sheetChanged();
}

void ProviderPageCore::openSheet(bool isNew) {
  sheetOpen_ = true;
  editingNew_ = isNew;
  Q_EMIT sheetChanged();
}

void ProviderPageCore::askDelete(const QString& id) {
  if (busy()) return;
  setConfirmId(id);
}

void ProviderPageCore::confirmDelete(const QString& id) {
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
  if (busy() != was) Q_EMIT busyChanged();
}

}  // namespace quorvane
