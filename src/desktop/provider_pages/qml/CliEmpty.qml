import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The empty state of a provider page.
CliInset {
    id: empty
    property string title: ""
    property string hint: ""

    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        spacing: 4
        LText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: empty.title
            font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
            color: Qt.rgba(Latte.foreground.r, Latte.foreground.g, Latte.foreground.b, 0.85)
        }
        LText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: empty.hint
            font: LatteFont.font10
            color: Latte.mutedForeground
            wrapMode: Text.Wrap
        }
    }
}
