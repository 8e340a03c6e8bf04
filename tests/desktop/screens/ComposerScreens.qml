import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// Test-only: a chat column at window size with the working-folder bar over
// a stand-in composer card hosting the toolbar, and the terminal dock under
// it while the store's dock flag is set (as the root view places them).
Rectangle {
    id: host
    width: 1080
    height: 720
    color: Latte.background

    readonly property alias toolbar: bar

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item { Layout.fillWidth: true; Layout.fillHeight: true }

        // The working-folder bar above the card, as the chat view places it.
        WorkdirPicker {
            Layout.preferredWidth: 720
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 128
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 720
            height: 112
            radius: 16
            color: Latte.card
            border.width: 1
            border.color: Latte.border
            LText {
                x: 16
                y: 14
                text: "Message OpenCode…"
                color: Latte.mutedForeground
            }
            ComposerToolbar {
                id: bar
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 10
            }
        }
        }

        Loader {
            Layout.fillWidth: true
            Layout.preferredHeight: 224
            active: DesktopAppState.dockOpen
            visible: active
            sourceComponent: TerminalDock {}
        }
    }
}
