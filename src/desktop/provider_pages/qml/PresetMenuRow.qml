import QtQuick
import QtQuick.Controls
import Quorvane.Desktop

// One row of the preset menu: a category header (not clickable) or a preset.
AbstractButton {
    id: row
    property bool isHeader: false
    property string label: ""
    enabled: !isHeader
    hoverEnabled: true
    implicitHeight: isHeader ? 24 : 28
    leftPadding: isHeader ? 8 : 14
    rightPadding: 8
    contentItem: LText {
        text: row.label
        font: LatteFont.derived(LatteFont.xs, {pixelSize: row.isHeader ? 10 : LatteFont.xs.pixelSize, weight: row.isHeader ? Font.DemiBold : Font.Normal})
        color: row.isHeader ? Latte.mutedForeground : Latte.popoverForeground
        verticalAlignment: Text.AlignVCenter
        maximumLineCount: 1
    }
    background: Rectangle {
        radius: 6
        color: row.hovered && !row.isHeader ? Latte.accent : "transparent"
    }
}
