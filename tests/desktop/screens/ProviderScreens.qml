import QtQuick
import QtQuick.Controls
import Quorvane.Desktop

// Test-only: one agent's provider page in a column 448 wide (or
// `columnWidth`), as the settings overlay's model-provider tab shows it.
Rectangle {
    id: host
    width: 1080
    height: 720
    color: Latte.background

    property string agent: "opencode"
    property real columnWidth: 448
    readonly property var panel: loader.item

    ScrollView {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 24
        anchors.bottomMargin: 24
        width: host.columnWidth
        contentWidth: availableWidth
        Loader {
            id: loader
            width: parent.width
            source: host.agent === "opencode" ? "qrc:/Quorvane/Desktop/provider_pages/qml/OpenCodeProviderPanel.qml"
                  : host.agent === "claude" ? "qrc:/Quorvane/Desktop/provider_pages/qml/ClaudeProviderPanel.qml"
                  : host.agent === "codex" ? "qrc:/Quorvane/Desktop/provider_pages/qml/CodexProviderPanel.qml"
                  : "qrc:/Quorvane/Desktop/provider_pages/qml/PiProviderPanel.qml"
        }
    }
}
