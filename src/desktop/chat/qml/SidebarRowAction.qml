import QtQuick
import QtQuick.Templates as T
import Quorvane.Desktop

// A 22×22 icon button of a sidebar row's hover actions.
T.AbstractButton {
    id: action

    property string iconName: ""
    property string tooltip: ""
    property bool danger: false

    implicitWidth: 22
    implicitHeight: 22
    hoverEnabled: true

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: action.iconName
            size: 11
            color: action.danger ? Latte.destructive : Latte.mutedForeground
        }
    }
    background: HoverHighlight { cornerRadius: 6 }

    T.ToolTip.visible: hovered && tooltip !== ""
    T.ToolTip.text: tooltip
    T.ToolTip.delay: 500
}
