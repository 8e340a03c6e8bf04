import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// A quiet inset box.
Rectangle {
    default property alias content: column.data
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 18
    radius: 7
    color: Qt.rgba(Latte.muted.r, Latte.muted.g, Latte.muted.b, 0.55)

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 10; rightMargin: 10; topMargin: 9 }
        spacing: 6
    }
}
