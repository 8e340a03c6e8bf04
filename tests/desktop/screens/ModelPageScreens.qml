import QtQuick
import QtQuick.Controls
import Quorvane.Desktop

// Test-only: the model-provider page at window size, as the settings
// overlay's models section shows it.
Rectangle {
    id: host
    width: 1080
    height: 720
    color: Latte.background
    readonly property var page: pageItem

    ScrollView {
        anchors.fill: parent
        anchors.margins: 24
        contentWidth: availableWidth
        ModelProvidersPage { id: pageItem; width: parent.width }
    }
}
