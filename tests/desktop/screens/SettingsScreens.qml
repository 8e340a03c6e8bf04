import QtQuick
import Quorvane.Desktop

// Test-only: the settings overlay over a plain window, as the root view
// shows it.
Rectangle {
    width: 1080
    height: 720
    color: Latte.background

    SettingsOverlay {
        objectName: "overlay"
        anchors.fill: parent
    }
}
