import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The centred conversation column: its children are laid out top to bottom
// (ColumnLayout rules) in the content width that follows `viewportWidth`
// (capped column, side insets of 12 or 16), centred in the full width.
Item {
    id: column

    property real viewportWidth: width
    readonly property real contentWidth: LatteMetrics.conversationWidth(viewportWidth)
    default property alias content: box.data

    implicitHeight: box.implicitHeight

    ColumnLayout {
        id: box
        x: Math.max(0, (column.width - column.contentWidth) / 2)
        width: column.contentWidth
        spacing: 0
    }
}
