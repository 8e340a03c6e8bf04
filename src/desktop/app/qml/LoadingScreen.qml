import QtQuick
import Quorvane.Desktop

// Shown until the state store's first load is in: a terminal-like prompt
// on the terminal background. Both texts are fixed.
Rectangle {
    objectName: "loadingScreen"
    color: Latte.terminalBg

    Row {
        anchors.centerIn: parent
        spacing: 0

        LText {
            objectName: "loadingPrompt"
            text: "quorvane ❯ "
            font: LatteFont.mono
            color: Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.75)
        }
        LText {
            objectName: "loadingMessage"
            text: "Starting Quorvane..."
            font: LatteFont.mono
            color: Latte.outputSystem
        }
    }
}
