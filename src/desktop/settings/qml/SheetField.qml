import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// One labelled row of the model-provider sheet: its title in small muted
// text, 3 above what it holds.
ColumnLayout {
    id: field
    property string label: ""
    // The space between the row's own items, when it holds more than one.
    property real contentSpacing: 3
    default property alias control: holder.data

    Layout.fillWidth: true
    spacing: 3
    LText {
        objectName: "sheetFieldTitle"
        text: field.label
        font: LatteFont.xs
        color: Latte.mutedForeground
    }
    ColumnLayout {
        id: holder
        Layout.fillWidth: true
        spacing: field.contentSpacing
    }
}
