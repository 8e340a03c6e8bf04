import QtQuick
import QtQuick.Controls
import Quorvane.Desktop

// A multi-line plain-text editor without a frame of its own (the caller
// draws the card). What is typed is never read as markup. The insertion
// point is drawn in the primary colour and blinks while the editor has the
// focus.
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

        width: 1
        color: Latte.primary
        visible: area.cursorVisible

        // Shown at once after each move, then blinking.
        onXChanged: if (blink.running) blink.restart()
        onYChanged: if (blink.running) blink.restart()
        SequentialAnimation on opacity {
            id: blink
            running: area.cursorVisible
            loops: Animation.Infinite
            PropertyAction { value: 1 }
            PauseAnimation { duration: 530 }
            PropertyAction { value: 0 }
            PauseAnimation { duration: 530 }
            onStopped: cursor.opacity = 1
        }
    }
}
