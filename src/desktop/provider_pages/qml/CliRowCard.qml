import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The card of one provider row; `active` marks the current, default or
// configured provider.
Rectangle {
    property bool active: false
    default property alias content: column.data
    // The width of each of its lines, from its own width: known before its
    // column lays the lines out.
    readonly property real lineWidth: width - column.anchors.leftMargin - column.anchors.rightMargin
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
