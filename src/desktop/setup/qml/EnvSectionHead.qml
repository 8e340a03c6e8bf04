import QtQuick
import Quorvane.Desktop

// The opening of an install section of the environment card: the divider
// (12 px above, 10 below), the title and an optional wrapping hint.
Column {
    id: head

    property string title: ""
    property string hint: ""

    spacing: 0

    Item { width: 1; height: 12 }
    LatteDivider { width: head.width }
    Item { width: 1; height: 10 }
    LText {
        width: head.width
        text: head.title
        font: LatteFont.derived(LatteFont.font11, {weight: Font.Medium})
        color: Qt.rgba(Latte.foreground.r, Latte.foreground.g, Latte.foreground.b, 0.85)
        wrapMode: Text.Wrap
    }
    Item { width: 1; height: 2; visible: head.hint !== "" }
    LText {
        width: head.width
        visible: head.hint !== ""
        text: head.hint
        font: LatteFont.font10
        color: Latte.mutedForeground
        wrapMode: Text.Wrap
    }
}
