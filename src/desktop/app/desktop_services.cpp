#include "desktop_services.hpp"

#include <QQmlEngine>
#include <QVariant>

namespace quorvane::desktop {

namespace {
constexpr const char* kServicesProperty = "_quorvaneDesktopServices";
}

void attachServices(QQmlEngine& engine, DesktopServices& services) {
  engine.setProperty(kServicesProperty, QVariant::fromValue(reinterpret_cast<quintptr>(&services)));
}

DesktopServices* servicesFor(QObject* engineOrObject) {
  if (engineOrObject == nullptr) return nullptr;
  QObject* engine = qobject_cast<QQmlEngine*>(engineOrObject);
  if (engine == nullptr) engine = qmlEngine(engineOrObject);
  if (engine == nullptr) return nullptr;
  QVariant v = engine->property(kServicesProperty);
  return v.isValid() ? reinterpret_cast<DesktopServices*>(v.value<quintptr>()) : nullptr;
}

}  // namespace quorvane::desktop
