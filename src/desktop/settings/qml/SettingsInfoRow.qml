import QtQuick
import Quorvane.Desktop

// A label 84 px wide and a one-line value that can be selected; a value too
// long for the row is shown cut in its middle, and selecting it still takes
// the whole value.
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
    LSelectableLine {
        objectName: "infoValue"
        width: infoRow.width - 92
        text: infoRow.value
        font: infoRow.mono ? LatteFont.mono11 : LatteFont.xs
    }
}
