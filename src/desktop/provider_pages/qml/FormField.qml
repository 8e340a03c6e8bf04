import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// One labelled field with an optional hint under it.
ColumnLayout {
    id: field
    property string label: ""
    property string hint: ""
    property bool hasHint: hint !== ""
    default property alias control: holder.data

    Layout.fillWidth: true
    spacing: 5
    LText {
        text: field.label
        font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
        color: Qt.rgba(Latte.foreground.r, Latte.foreground.g, Latte.foreground.b, 0.75)
    }
    ColumnLayout {
        id: holder
        Layout.fillWidth: true
        spacing: 6
    }
    FormHint { visible: field.hasHint; text: field.hint }
}
