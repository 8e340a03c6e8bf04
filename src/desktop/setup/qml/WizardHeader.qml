import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// A step's title and, when given, its subtitle.
ColumnLayout {
    id: header
    property string title: ""
    property string subtitle: ""

    Layout.fillWidth: true
    Layout.bottomMargin: 4
    spacing: 4

    LText {
        objectName: "wizardTitle"
        Layout.fillWidth: true
        text: header.title
        font: LatteFont.derived(LatteFont.sm, {weight: Font.DemiBold})
        wrapMode: Text.Wrap
    }
    LText {
        objectName: "wizardSubtitle"
        Layout.fillWidth: true
        visible: header.subtitle !== ""
        text: header.subtitle
        font: LatteFont.xs
        color: Latte.mutedForeground
        wrapMode: Text.Wrap
    }
}
