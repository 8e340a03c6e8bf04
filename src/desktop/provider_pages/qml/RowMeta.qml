import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The second line of a provider row: the value (a base URL, or "—") at its
// own width, cut in its middle only when the line runs out of room, then
// the caller's badges and counts 8 apart at their natural sizes, then the
// free space.
RowLayout {
    id: meta

    property string value: ""
    default property alias trailing: trailingRow.data

    spacing: 8

    MiddleText {
        objectName: "metaValue"
        Layout.maximumWidth: implicitWidth
        text: meta.value
        font: LatteFont.monoXS
        color: Latte.mutedForeground
    }
    RowLayout {
        id: trailingRow
        objectName: "metaTrailing"
        spacing: 8
    }
    Item {
        Layout.fillWidth: true
    }
}
