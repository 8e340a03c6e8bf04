import QtQuick
import QtQuick.Controls
import Quorvane.Desktop

// The main window: the loading screen until the store's first load is in,
// then the workspace, under the frame that stands in for the hidden title
// bar. Closing it never quits the application (the core keeps serving the
// phone): it hides while the tray icon can bring it back, else it minimises.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 1080
    height: 720
    minimumWidth: 520
    minimumHeight: 520
    visible: true
    title: "Quorvane"
    color: Latte.background
    flags: Shell.mainWindowFlags

    onClosing: (close) => {
        close.accepted = false
        Shell.closeMainWindow()
    }

    // The start-up screen, then the workspace.
    RootView {
        anchors.fill: parent
    }

    MainWindowFrame {
        anchors.fill: parent
        z: 100
        target: window
    }

    Tray {}

    Component.onCompleted: {
        Shell.window = window
        DesktopAppState.start()
    }
}
