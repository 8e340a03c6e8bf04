import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The error line: nothing (and no space) without a message.
Rectangle {
    id: box
    property string message: ""
    visible: message !== ""
    Layout.fillWidth: true
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    implicitWidth: row.implicitWidth + 20
    radius: 7
    color: Qt.rgba(Latte.destructive.r, Latte.destructive.g, Latte.destructive.b, 0.07)

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 10; rightMargin: 10; topMargin: 8 }
        spacing: 6
        Icon {
            Layout.alignment: Text.AlignTop
            Layout.topMargin: 2
            name: "exclamationmark.triangle.fill"
            size: 10
            color: Latte.destructive
        }
        LText {
            objectName: "errorText"
            Layout.fillWidth: true
            text: box.message
            font: LatteFont.xs
            color: Latte.destructive
            wrapMode: Text.Wrap
        }
    }
}
