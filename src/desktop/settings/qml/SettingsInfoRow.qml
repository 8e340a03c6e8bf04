import QtQuick
import Quorvane.Desktop

// A label 84 px wide and a one-line value that can be selected; a value too
// long for the row is shortened in its middle instead.
Row {
    id: infoRow

    property string label: ""
    property string value: ""
    property bool mono: false

    spacing: 8

    LText {
        width: 84
        text: infoRow.label
        font: LatteFont.xs
        color: Latte.mutedForeground
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    Item {
        id: valueBox
        readonly property bool fits: selectable.implicitWidth <= width
        width: infoRow.width - 92
        implicitHeight: shortened.implicitHeight
        LSelectableText {
            id: selectable
            visible: valueBox.fits
            text: infoRow.value
            font: infoRow.mono ? LatteFont.mono11 : LatteFont.xs
        }
        LText {
            id: shortened
            visible: !valueBox.fits
            width: valueBox.width
            text: infoRow.value
            font: infoRow.mono ? LatteFont.mono11 : LatteFont.xs
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
    }
}
