// The window and the tray around the workspace (QML singleton `Shell`):
// closing the main window hides it while a tray icon can bring it back and
// minimises it otherwise; showing it raises and activates it; "show pairing
// code" opens the settings on the pairing section; quitting ends the
// application, whose `aboutToQuit` stops the core.
// GUI thread only; the window and the state store must outlive their use here.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace quorvane::desktop {

class DesktopAppState;

class Shell : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

  /// The tray icon is shown (the tray sets this from its own availability).
  Q_PROPERTY(bool trayAvailable READ trayAvailable WRITE setTrayAvailable NOTIFY trayAvailableChanged)
  /// The main window (Main.qml sets itself here).
  Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
  /// The main window's flags: a window without the system's title bar.
  Q_PROPERTY(int mainWindowFlags READ mainWindowFlags CONSTANT)
  /// The tray icon's picture: a light cup on a dark rim, which shows on
  /// light and dark panels alike (the panel's colour is not known).
  Q_PROPERTY(QString trayIconSource READ trayIconSource CONSTANT)

 public:
  // The window frame's edges and cursors, for QML.
  enum FrameEdge { TopEdge = Qt::TopEdge, LeftEdge = Qt::LeftEdge, RightEdge = Qt::RightEdge, BottomEdge = Qt::BottomEdge };
  Q_ENUM(FrameEdge)
  enum FrameCursor {
    HorizontalResizeCursor = Qt::SizeHorCursor,
    VerticalResizeCursor = Qt::SizeVerCursor,
    DiagonalResizeCursor = Qt::SizeFDiagCursor,
    AntiDiagonalResizeCursor = Qt::SizeBDiagCursor
  };
  Q_ENUM(FrameCursor)

  struct Hooks {
    /// Announces that the pairing code was revealed (the core's event bus).
    std::function<void()> postPairingRevealed;
    /// Ends the application (default: `QCoreApplication::quit`).
    std::function<void()> quit;
  };

  /// `state` may be null (no pairing steps). Not default-constructible, so
  /// that QML takes the engine's instance from `create`.
  explicit Shell(DesktopAppState* state, Hooks hooks = {}, QObject* parent = nullptr);

  /// The engine's instance (see `attachServices`); an engine without one gets
  /// a shell of its own, with no state store.
  static Shell* create(QQmlEngine* qml, QJSEngine* js);

  bool trayAvailable() const { return trayAvailable_; }
  void setTrayAvailable(bool available);
  QWindow* window() const { return window_; }
  static int mainWindowFlags() { return static_cast<int>(Qt::Window | Qt::FramelessWindowHint); }
  void setWindow(QWindow* window);

  /// With a tray: hide; without: minimise (the window must stay reachable).
  Q_INVOKABLE void closeMainWindow();
  /// Shows the window (un-minimised), raises and activates it.
  Q_INVOKABLE void showMainWindow();
  /// Queues the pairing reveal, opens the settings on the pairing section,
  /// announces the reveal and shows the window, in this order.
  Q_INVOKABLE void showPairing();
  Q_INVOKABLE void quit();

  // Texts of the tray panel and the sidebar's brand row, by service state.
  /// The panel header's state text: top.online, top.starting, else top.offline.
  Q_INVOKABLE int runtimeHeaderKey(const QString& runtimeState) const;
  /// The service-state row: state.online/.starting/.offline, else state.idle.
  Q_INVOKABLE int runtimeStateKey(const QString& runtimeState) const;
  /// "ONLINE", "STARTING…" or "OFFLINE" (fixed, not localised).
  Q_INVOKABLE QString brandStateText(const QString& runtimeState) const;
  /// The panel's note while another process owns the data folder:
  /// svc.ownedByProcess when its id is known (> 0), else svc.ownedElsewhere.
  Q_INVOKABLE int serviceNoteKey(int ownerPid) const;
  /// A panel value as shown: "—" for an empty one.
  Q_INVOKABLE QString panelValue(const QString& value) const;
  static QString trayIconSource();

 Q_SIGNALS:
  void trayAvailableChanged();
  void windowChanged();

 private:
  QPointer<DesktopAppState> state_;
  Hooks hooks_;
  QPointer<QWindow> window_;
  bool trayAvailable_ = false;
};

}  // namespace quorvane::desktop
