import QtQuick
import Quorvane.Desktop

// A titled settings card: the title upper-cased above the caller's content,
// 12 px padding, on the card colour with a border.
Rectangle {
    id: card

    property string title: ""
    default property alias content: body.data

    implicitHeight: column.implicitHeight + 24
    radius: 8
    color: Latte.card
    border.width: 1
    border.color: Latte.border

    Column {
        id: column
        x: 12
        y: 12
        width: card.width - 24
        spacing: 8
        LText {
            width: parent.width
            text: card.title
            font: LatteFont.derived(LatteFont.font10, {weight: Font.DemiBold, letterSpacing: 0.6, capitalization: Font.AllUppercase})
            color: Latte.mutedForeground
            elide: Text.ElideRight
        }
        Item {
            id: body
            width: parent.width
            implicitHeight: childrenRect.height
        }
    }
}
