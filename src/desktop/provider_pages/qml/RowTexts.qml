import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The texts of a provider row's name line (its title and badges), 8 apart
// at their own widths, in the room the row's buttons leave them: the box
// asks for no width of its own and takes what the row has left, so the
// buttons keep their places inside the card however long the texts are.
// When the room is short a long badge gives way first (see RowBadge), then
// the texts are cut in their middles together; what still does not fit is
// hidden by the box, never drawn over the buttons.
Item {
    id: box
    default property alias texts: line.data
    /// The texts' own widths and the gaps between them.
    readonly property real naturalWidth: {
        let width = 0
        let shown = 0
        for (let i = 0; i < line.children.length; ++i) {
            const item = line.children[i]
            if (!item.visible) continue
            width += item.implicitWidth
            ++shown
        }
        return width + Math.max(0, shown - 1) * line.spacing
    }
    Layout.fillWidth: true
    Layout.minimumWidth: 0
    implicitWidth: 0
    implicitHeight: line.implicitHeight
    clip: true

    RowLayout {
        id: line
        // No wider than the texts: room left over stays after them.
        width: Math.min(box.width, Math.ceil(box.naturalWidth))
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
    }
}
