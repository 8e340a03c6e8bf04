// The QML singletons made from the composition root. Each is the instance
// in the services record attached to the engine (`setUpEngine`), owned by
// C++, so the classes themselves know nothing of the record and a test
// attaches its own. The backends, the background calls and the scheduler
// are singletons too, without properties: QML only hands them, typed, to the
// controllers that declare them as required properties.
#pragma once

#include <QtQml/qqmlregistration.h>

#include "bridge/desktop_core_object.hpp"
#include "i18n/i18n.hpp"
#include "setup/env_card_store.hpp"
#include "state/background_calls.hpp"
#include "state/desktop_app_state.hpp"
#include "state/desktop_backend.hpp"
#include "state/environment_backend.hpp"
#include "state/provider_backend.hpp"
#include "state/scheduler.hpp"

class QQmlEngine;
class QJSEngine;

namespace quorvane::desktop {

struct DesktopAppStateSingleton {
  Q_GADGET
  QML_FOREIGN(quorvane::desktop::DesktopAppState)
  QML_NAMED_ELEMENT(DesktopAppState)
  QML_SINGLETON

 public:
  static DesktopAppState* create(QQmlEngine* qml, QJSEngine* js);
};

struct DesktopCoreSingleton {
  Q_GADGET
  QML_FOREIGN(quorvane::desktop::DesktopCoreObject)
  QML_NAMED_ELEMENT(DesktopCore)
  QML_SINGLETON

 public:
  static DesktopCoreObject* create(QQmlEngine* qml, QJSEngine* js);
};

struct I18nSingleton {
  Q_GADGET
  QML_FOREIGN(quorvane::desktop::I18n)
  QML_NAMED_ELEMENT(I18n)
  QML_SINGLETON

 public:
  static I18n* create(QQmlEngine* qml, QJSEngine* js);
};

struct EnvCardStoreSingleton {
  Q_GADGET
  QML_FOREIGN(quorvane::desktop::EnvCardStore)
  QML_NAMED_ELEMENT(EnvCardStore)
  QML_SINGLETON

 public:
  static EnvCardStore* create(QQmlEngine* qml, QJSEngine* js);
};

struct DesktopBackendSingleton {
  Q_GADGET
  QML_FOREIGN(quorvane::desktop::DesktopBackend)
  QML_NAMED_ELEMENT(DesktopBackend)
  QML_SINGLETON

 public:
  static DesktopBackend* create(QQmlEngine* qml, QJSEngine* js);
};

struct EnvironmentBackendSingleton {
  Q_GADGET
  QML_FOREIGN(quorvane::desktop::EnvironmentBackend)
  QML_NAMED_ELEMENT(EnvironmentBackend)
  QML_SINGLETON

 public:
  static EnvironmentBackend* create(QQmlEngine* qml, QJSEngine* js);
};

struct ProviderBackendSingleton {
  Q_GADGET
  QML_FOREIGN(quorvane::desktop::ProviderBackend)
  QML_NAMED_ELEMENT(ProviderBackend)
  QML_SINGLETON

 public:
  static ProviderBackend* create(QQmlEngine* qml, QJSEngine* js);
};

struct BackgroundCallsSingleton {
  Q_GADGET
  QML_FOREIGN(quorvane::desktop::BackgroundCalls)
  QML_NAMED_ELEMENT(BackgroundCalls)
  QML_SINGLETON

 public:
  static BackgroundCalls* create(QQmlEngine* qml, QJSEngine* js);
};

struct SchedulerSingleton {
  Q_GADGET
  QML_FOREIGN(quorvane::desktop::Scheduler)
  QML_NAMED_ELEMENT(Scheduler)
  QML_SINGLETON

 public:
  static Scheduler* create(QQmlEngine* qml, QJSEngine* js);
};

}  // namespace quorvane::desktop
