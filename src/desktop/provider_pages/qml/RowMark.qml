import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The 12-wide check-mark column of a row.
Item {
    property bool active: false
    Layout.preferredWidth: 12
    Layout.minimumWidth: 12
    implicitWidth: 12
    implicitHeight: active ? 11 : 1
    Icon {
        visible: parent.active
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        name: "checkmark"
        size: 11
        color: Latte.primary
    }
}
