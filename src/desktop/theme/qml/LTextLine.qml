import QtQuick
import Quorvane.Desktop

// One line of outside text that is shown, not selected (a conversation's
// title): its first line, cut at the end with "…" when it does not fit,
// with each emoji sequence in the colour emoji font. A Text item takes
// every character from its font's families, so the line is a read-only
// text view whose document gets the cut text with its emoji marked. It
// asks for the whole line's width; it takes no input, so a press goes to
// what lies under it.
Item {
    id: line

    property string text: ""
    property font font: LatteFont.sm
    property color color: Latte.foreground
    readonly property string shownText: LatteFont.elidedLine(text, font, width)
    readonly property bool truncated: shownText !== text

    implicitWidth: Math.ceil(LatteFont.naturalWidth(text.split("\n")[0], font))
    implicitHeight: edit.implicitHeight
    baselineOffset: edit.baselineOffset
    clip: true

    TextEdit {
        id: edit
        width: line.width
        enabled: false
        readOnly: true
        selectByMouse: false
        activeFocusOnPress: false
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.NoWrap
        font: line.font
        color: line.color
        TextLineSpacing {
            document: edit.textDocument
            spacing: 0
            textWidth: line.width
            plainText: line.shownText
        }
    }
}
