import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// A label and a value (or a dimmed placeholder when the value is empty);
// the value is selectable and cut in its middle when it does not fit. The
// two stand on one text baseline.
RowLayout {
    id: line
    property string label: ""
    property string value: ""
    property string placeholder: "—"
    Layout.fillWidth: true
    spacing: 10
    LText {
        objectName: "labelText"
        Layout.preferredWidth: 58
        Layout.alignment: Qt.AlignLeft | Qt.AlignBaseline
        text: line.label
        font: LatteFont.derived(LatteFont.mono, {pixelSize: 10, weight: Font.Medium})
        color: Latte.mutedForeground
    }
    LSelectableLine {
        objectName: "labelValue"
        Layout.alignment: Qt.AlignLeft | Qt.AlignBaseline
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.preferredWidth: 0
        text: line.value !== "" ? line.value : line.placeholder
        font: LatteFont.mono11
        color: line.value !== "" ? Latte.foreground
                                 : Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.5)
    }
}
