import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The second line of a provider row: the value (a base URL, or "—") at its
// own width, cut in its middle only when the line runs out of room, then
// the caller's badges and counts 8 apart at their natural sizes; the free
// space stays after them. Long badges and notes give way first (RowBadge,
// RowNote), then the value.
Item {
    id: meta

    property string value: ""
    default property alias trailing: trailingRow.data

    /// The texts' own widths and the gaps between them.
    readonly property real naturalWidth: {
        let width = valueText.implicitWidth
        for (let i = 0; i < trailingRow.children.length; ++i) {
            const item = trailingRow.children[i]
            if (item.visible) width += item.implicitWidth + line.spacing
        }
        return width
    }
    implicitWidth: Math.ceil(naturalWidth)
    implicitHeight: line.implicitHeight

    RowLayout {
        id: line
        // No wider than the texts: room left over stays after them.
        width: Math.min(meta.width, Math.ceil(meta.naturalWidth))
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        MiddleText {
            id: valueText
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
    }
}
