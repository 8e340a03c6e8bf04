import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The note box at the top of a form.
Rectangle {
    property alias text: note.text
    Layout.fillWidth: true
    implicitHeight: note.implicitHeight + 16
    radius: 6
    color: Qt.rgba(Latte.muted.r, Latte.muted.g, Latte.muted.b, 0.5)
    LText {
        id: note
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 10; rightMargin: 10; topMargin: 8 }
        font: LatteFont.font10
        color: Latte.mutedForeground
        wrapMode: Text.Wrap
    }
}
