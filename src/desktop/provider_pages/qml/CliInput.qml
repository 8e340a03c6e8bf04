import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// The provider forms' text field: bordered, 12 px, large. Return never
// submits the sheet.
TextField {
    Layout.fillWidth: true
    font: LatteFont.xs
    color: Latte.foreground
    placeholderTextColor: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.7)
    selectByMouse: true
    leftPadding: 8
    rightPadding: 8
    topPadding: 7
    bottomPadding: 7
    background: Rectangle {
        radius: 6
        color: parent.enabled ? Latte.card : Latte.muted
        border.width: 1
        border.color: parent.activeFocus ? Latte.primary : Latte.inputBorder
    }
}
