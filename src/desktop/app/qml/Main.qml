import QtQuick
import QtQuick.Controls
import Quorvane.Desktop

// The main window: the loading screen until the store's first load is in,
// then the workspace. Closing it never quits the application (the core keeps
// serving the phone); without a tray icon to bring it back it minimises.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 1080
    height: 720
    minimumWidth: 520
    minimumHeight: 520
    visible: true
    title: "Quorvane"
    color: "#eff1f5"

    onClosing: (close) => {
        close.accepted = false
        window.showMinimized()
    }

    Loader {
        anchors.fill: parent
        sourceComponent: DesktopAppState.loading ? loadingScreen : workspace
    }

    Component {
        id: loadingScreen
        LoadingScreen {}
    }

    Component {
        id: workspace
        RootView {}
    }

    Component.onCompleted: DesktopAppState.start()
}
