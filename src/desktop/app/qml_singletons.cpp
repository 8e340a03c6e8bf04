/*
 * Gives the QML engine existing C++ objects as its singletons instead of letting it build new
 * ones. Each `create` names one field of the services record, and `instance` looks up the record
 * attached to that engine and returns the field's pointer, so the record must be attached before
 * QML first uses a singleton.
 */
#include "app/qml_singletons.hpp"

#include <QtQml/QQmlEngine>

#include "app/desktop_services.hpp"

namespace quorvane::desktop {
namespace {

// The record's instance `part` of `engine`, owned by C++; null when the
// engine has no record or the record lacks it (the engine reports that).
template <typename T>
T* instance(QQmlEngine* engine, T* DesktopServices::*part) {
  // `part` is a pointer to member: with &DesktopServices::i18n, T becomes I18n and the result is
  // services->i18n.
  DesktopServices* services = servicesFor(engine);
  T* object = services != nullptr ? services->*part : nullptr;
  // Without this the engine would take ownership of the singleton and delete it at its own end,
  // although the object belongs to whoever filled the record.
  if (object != nullptr) QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
  return object;
}

}  // namespace

DesktopAppState* DesktopAppStateSingleton::create(QQmlEngine* qml, QJSEngine*) {
  return instance(qml, &DesktopServices::appState);
}
DesktopCoreObject* DesktopCoreSingleton::create(QQmlEngine* qml, QJSEngine*) {
  return instance(qml, &DesktopServices::coreObject);
}
I18n* I18nSingleton::create(QQmlEngine* qml, QJSEngine*) { return instance(qml, &DesktopServices::i18n); }
EnvCardStore* EnvCardStoreSingleton::create(QQmlEngine* qml, QJSEngine*) {
  return instance(qml, &DesktopServices::envCard);
}
DesktopBackend* DesktopBackendSingleton::create(QQmlEngine* qml, QJSEngine*) {
  return instance(qml, &DesktopServices::desktop);
}
EnvironmentBackend* EnvironmentBackendSingleton::create(QQmlEngine* qml, QJSEngine*) {
  return instance(qml, &DesktopServices::environment);
}
ProviderBackend* ProviderBackendSingleton::create(QQmlEngine* qml, QJSEngine*) {
  return instance(qml, &DesktopServices::providers);
}
BackgroundCalls* BackgroundCallsSingleton::create(QQmlEngine* qml, QJSEngine*) {
  return instance(qml, &DesktopServices::calls);
}
Scheduler* SchedulerSingleton::create(QQmlEngine* qml, QJSEngine*) {
  return instance(qml, &DesktopServices::scheduler);
}

}  // namespace quorvane::desktop
