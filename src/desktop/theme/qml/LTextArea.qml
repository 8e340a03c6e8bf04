import QtQuick
import QtQuick.Controls
import Quorvane.Desktop

// A multi-line plain-text editor without a frame of its own (the caller
// draws the card). What is typed is never read as markup. The insertion
// point is drawn in the primary colour and blinks at the system's rate
// while the editor has the focus.
TextArea {
    id: area

    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    color: Latte.foreground
    selectionColor: Latte.accent
    selectedTextColor: Latte.foreground
    placeholderTextColor: Latte.mutedForeground
    font: LatteFont.sm
    padding: 0
    leftPadding: 0
    rightPadding: 0
    topPadding: 0
    bottomPadding: 0
    background: null
    selectByMouse: true

    cursorDelegate: Rectangle {
        id: cursor
        objectName: "textCursor"

        property bool lit: true

        width: 1
        color: Latte.primary
        visible: area.cursorVisible && lit

        // Shown at once after each move, then blinking.
        Connections {
            target: area
            function onCursorPositionChanged() { cursor.lit = true; if (blink.running) blink.restart() }
        }
        Timer {
            id: blink
            interval: Qt.styleHints.cursorFlashTime / 2
            running: area.cursorVisible && interval > 0
            repeat: true
            onTriggered: cursor.lit = !cursor.lit
            onRunningChanged: cursor.lit = true
        }
    }
}
