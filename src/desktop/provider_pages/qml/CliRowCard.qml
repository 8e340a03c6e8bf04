import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The card of one provider row; `active` marks the current, default or
// configured provider.
Rectangle {
    property bool active: false
    default property alias content: column.data
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 18
    radius: 7
    color: active ? Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.07) : Latte.card
    border.width: 1
    border.color: active ? Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.35) : Latte.border

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 10; rightMargin: 10; topMargin: 9 }
        spacing: 6
    }
}
