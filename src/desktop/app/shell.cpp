/*
 * Carries out what the tray and QML ask of the main window, and maps runtime state names to label
 * keys and fixed texts. The window and the tray's availability arrive through setters after
 * construction, so the window actions do nothing until a window is set. `showPairing` prepares the
 * settings and then ends in `showMainWindow`. State names a mapping does not know take its last
 * return.
 */
#include "shell.hpp"

#include <QCoreApplication>
#include <QQmlEngine>

#include "app/desktop_services.hpp"
#include "i18n/lkey.hpp"
#include "state/desktop_app_state.hpp"
#include "theme/latte.hpp"

namespace quorvane::desktop {

Shell::Shell(DesktopAppState* state, Hooks hooks, QObject* parent)
    : QObject(parent), state_(state), hooks_(std::move(hooks)) {}

// A shell from the services belongs to C++, so it is marked that way before the engine, which
// would otherwise delete it, gets hold of it. The fallback has no parent and is left to the engine
// to free.
Shell* Shell::create(QQmlEngine* qml, QJSEngine*) {
  DesktopServices* services = servicesFor(qml);
  if (services != nullptr && services->shell != nullptr) {
    QJSEngine::setObjectOwnership(services->shell, QJSEngine::CppOwnership);
    return services->shell;
  }
  auto* shell = new Shell(services != nullptr ? services->appState : nullptr);
  QJSEngine::setObjectOwnership(shell, QJSEngine::JavaScriptOwnership);
  return shell;
}

void Shell::setTrayAvailable(bool available) {
  if (trayAvailable_ == available) return;
  trayAvailable_ = available;
  Q_EMIT trayAvailableChanged();
}

// `window_` is a QPointer: it turns null by itself when the window is destroyed, so the null
// checks in the actions below cover that case too.
void Shell::setWindow(QWindow* window) {
  if (window_ == window) return;
  window_ = window;
  Q_EMIT windowChanged();
}

void Shell::closeMainWindow() {
  if (window_ == nullptr) return;
  if (trayAvailable_) {
    window_->hide();
  } else {
    window_->showMinimized();
  }
}

void Shell::showMainWindow() {
  if (window_ == nullptr) return;
  // Only the minimised bit is cleared, so a window that was maximised before comes back maximised:
  // flags 1|2 = 3 become 2.
  if (window_->windowStates() & Qt::WindowMinimized) {
    window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
  }
  window_->show();
  window_->raise();
  window_->requestActivate();
}

void Shell::showPairing() {
  if (state_ != nullptr) {
    // The reveal runs on a later turn of the loop; the click does not wait.
    QMetaObject::invokeMethod(state_.data(), &DesktopAppState::revealPairing, Qt::QueuedConnection);
    state_->setSettingsOpen(true);
    state_->setSettingsSection(SettingsSection::Pairing);
  }
  if (hooks_.postPairingRevealed) hooks_.postPairingRevealed();
  showMainWindow();
}

void Shell::quit() {
  if (hooks_.quit) {
    hooks_.quit();
  } else {
    QCoreApplication::quit();
  }
}

int Shell::runtimeHeaderKey(const QString& runtimeState) const {
  if (runtimeState == QLatin1String("online")) return static_cast<int>(LKey::TopOnline);
  if (runtimeState == QLatin1String("starting")) return static_cast<int>(LKey::TopStarting);
  return static_cast<int>(LKey::TopOffline);
}

// Differs from `runtimeHeaderKey` in telling offline from the rest: "idle" gives StateIdle here
// but TopOffline there.
int Shell::runtimeStateKey(const QString& runtimeState) const {
  if (runtimeState == QLatin1String("online")) return static_cast<int>(LKey::StateOnline);
  if (runtimeState == QLatin1String("starting")) return static_cast<int>(LKey::StateStarting);
  if (runtimeState == QLatin1String("offline")) return static_cast<int>(LKey::StateOffline);
  return static_cast<int>(LKey::StateIdle);
}

QString Shell::brandStateText(const QString& runtimeState) const {
  if (runtimeState == QLatin1String("online")) return QStringLiteral("ONLINE");
  if (runtimeState == QLatin1String("starting")) return QStringLiteral("STARTING…");
  return QStringLiteral("OFFLINE");
}

int Shell::serviceNoteKey(int ownerPid) const {
  return static_cast<int>(ownerPid > 0 ? LKey::SvcOwnedByProcess : LKey::SvcOwnedElsewhere);
}

QString Shell::panelValue(const QString& value) const { return value.isEmpty() ? QStringLiteral("—") : value; }

QString Shell::trayIconSource() {
  return QStringLiteral("image://icon/cup.and.saucer.fill?color=%1&outline=%2")
      .arg(Latte::background().name(), Latte::foreground().name());
}

}  // namespace quorvane::desktop
