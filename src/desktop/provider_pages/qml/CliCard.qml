import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The tinted card that holds a provider page.
Rectangle {
    id: card
    default property alias content: column.data
    implicitHeight: column.implicitHeight + 28
    radius: 8
    color: Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.035)
    border.width: 1
    border.color: Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.22)

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 14 }
        spacing: 12
    }
}
