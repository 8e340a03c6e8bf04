import QtQuick
import QtQuick.Templates as T
import Quorvane.Desktop

// Minimise, maximise/restore and close, at the right of the drag strip.
Row {
    id: buttons

    /// The window is maximised (the middle button restores it).
    property bool maximized: false

    signal minimizeClicked()
    signal maximizeClicked()
    signal closeClicked()

    spacing: 2

    component WindowButton: T.AbstractButton {
        id: button
        property string iconName: ""
        property string tooltip: ""
        property bool danger: false
        implicitWidth: 28
        implicitHeight: 22
        hoverEnabled: true
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: button.iconName
                size: 11
                color: button.danger && button.hovered ? Latte.destructive : Latte.mutedForeground
            }
        }
        background: HoverHighlight { cornerRadius: 6 }
        T.ToolTip.visible: hovered
        T.ToolTip.text: tooltip
        T.ToolTip.delay: 500
    }

    WindowButton {
        objectName: "minimizeButton"
        iconName: "minus"
        tooltip: I18n.tr.t(LKey.WinMinimize)
        onClicked: buttons.minimizeClicked()
    }
    WindowButton {
        objectName: "maximizeButton"
        iconName: buttons.maximized ? "square.2.stack" : "square"
        tooltip: I18n.tr.t(LKey.WinMaximize)
        onClicked: buttons.maximizeClicked()
    }
    WindowButton {
        objectName: "closeButton"
        iconName: "xmark"
        danger: true
        tooltip: I18n.tr.t(LKey.WinClose)
        onClicked: buttons.closeClicked()
    }
}
