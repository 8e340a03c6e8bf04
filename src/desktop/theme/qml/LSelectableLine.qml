import QtQuick
import Quorvane.Desktop

// One line of plain text that the user can select and copy, cut in its
// middle when it does not fit. A press gives it the focus; while it has the
// focus it holds the whole text, which scrolls along with the selection, so
// a cut value can still be selected whole. It asks for the whole text's
// width.
Item {
    id: line

    property string text: ""
    property font font: LatteFont.sm
    property color color: Latte.foreground
    readonly property bool cut: !input.activeFocus && shortened.elidedText !== text

    implicitWidth: Math.ceil(whole.advanceWidth) + 1
    implicitHeight: input.implicitHeight
    baselineOffset: input.baselineOffset
    clip: true

    TextMetrics { id: whole; font: line.font; text: line.text }
    TextMetrics {
        id: shortened
        font: line.font
        text: line.text
        elide: Text.ElideMiddle
        elideWidth: Math.max(0, line.width - 1)
    }

    TextInput {
        id: input
        objectName: "selectableLineInput"
        anchors.fill: parent
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: true
        font: line.font
        color: line.color
        selectionColor: Latte.accent
        selectedTextColor: Latte.foreground
        text: activeFocus ? line.text : shortened.elidedText
        onActiveFocusChanged: if (!activeFocus) { deselect(); ensureVisible(0) }
    }
}
