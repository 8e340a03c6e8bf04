import QtQuick
import Quorvane.Desktop

// Shown until the state store's first load is in. Both texts are fixed.
Rectangle {
    objectName: "loadingScreen"
    color: "#232634"

    Row {
        anchors.centerIn: parent
        spacing: 0

        LText {
            objectName: "loadingPrompt"
            text: "quorvane ❯ "
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: 13
            color: "#8839ef"
            opacity: 0.75
        }
        LText {
            objectName: "loadingMessage"
            text: "Starting Quorvane..."
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: 13
            color: "#9ca0b0"
        }
    }
}
