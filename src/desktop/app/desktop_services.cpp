#include "app/desktop_services.hpp"

#include <QtQml/QQmlApplicationEngine>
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
  // An application engine installs a file selector as it loads its first
  // file. The views have no selector variants, and the selector would look
  // for them beside every URL the engine resolves from then on: a file
  // lookup for each text view built (it resolves its base URL), a tenth of
  // what opening a long conversation costs. Taken out once the first load
  // has installed it.
  if (auto* application = qobject_cast<QQmlApplicationEngine*>(&engine)) {
    QObject::connect(
        application, &QQmlApplicationEngine::objectCreated, application,
        [application] {
          for (QQmlAbstractUrlInterceptor* interceptor : application->urlInterceptors()) {
            application->removeUrlInterceptor(interceptor);
          }
        },
        Qt::SingleShotConnection);
  }
}

}  // namespace quorvane::desktop
