import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// A label and a value (or a dimmed placeholder when the value is empty).
RowLayout {
    id: line
    property string label: ""
    property string value: ""
    property string placeholder: "—"
    Layout.fillWidth: true
    spacing: 10
    LText {
        Layout.preferredWidth: 58
        text: line.label
        font.family: LatteFont.mono.family
        font.pixelSize: 10
        font.weight: Font.Medium
        color: Latte.mutedForeground
    }
    MiddleText {
        text: line.value !== "" ? line.value : line.placeholder
        font: LatteFont.mono11
        color: line.value !== "" ? Latte.foreground
                                 : Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.5)
    }
}
