#include "app/desktop_services.hpp"

#include <QtQml/QQmlEngine>

#include "theme/icon_provider.hpp"

namespace quorvane::desktop {
namespace {
constexpr const char* kProperty = "_quorvaneDesktopServices";
}

void attachServices(QQmlEngine& engine, DesktopServices& services) {
  engine.setProperty(kProperty, QVariant::fromValue(static_cast<void*>(&services)));
}

DesktopServices* servicesFor(const QObject* object) {
  if (object == nullptr) return nullptr;
  const QQmlEngine* engine = qobject_cast<const QQmlEngine*>(object);
  if (engine == nullptr) engine = qmlEngine(object);
  if (engine == nullptr) return nullptr;
  return static_cast<DesktopServices*>(engine->property(kProperty).value<void*>());
}

void setUpEngine(QQmlEngine& engine, DesktopServices& services) {
  engine.addImportPath(QStringLiteral("qrc:/"));  // the module's folders import it by name
  installImageProviders(engine);
  attachServices(engine, services);
}

}  // namespace quorvane::desktop
