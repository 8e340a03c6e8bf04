import QtQuick
import QtQuick.Controls
import Quorvane.Desktop

// Test-only: the model-provider page in a column 448 wide, as the settings
// overlay's models section shows it.
Rectangle {
    id: host
    width: 1080
    height: 720
    color: Latte.background
    readonly property var page: pageItem

    ScrollView {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 24
        anchors.bottomMargin: 24
        width: 448
        contentWidth: availableWidth
        ModelProvidersPage { id: pageItem; width: parent.width }
    }
}
