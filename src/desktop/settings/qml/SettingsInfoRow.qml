import QtQuick
import Quorvane.Desktop

// A label 84 px wide, wrapping onto more lines when longer, and beside its
// first line a one-line value that can be selected; a value too long for the
// row is shown cut in its middle, and selecting it still takes the whole
// value.
Row {
    id: infoRow

    property string label: ""
    property string value: ""
    property bool mono: false

    spacing: 8

    LText {
        objectName: "infoLabel"
        width: 84
        text: infoRow.label
        font: LatteFont.xs
        color: Latte.mutedForeground
        wrapMode: Text.Wrap
    }
    LSelectableLine {
        objectName: "infoValue"
        width: infoRow.width - 92
        text: infoRow.value
        font: infoRow.mono ? LatteFont.mono11 : LatteFont.xs
    }
}
