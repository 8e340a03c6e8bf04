import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// A warning-tinted box: the state's icon and title, and why.
Rectangle {
    id: box
    property bool needsSetup: false
    property string title: ""
    property string why: ""
    readonly property color tint: needsSetup ? Latte.warning : Latte.destructive

    Layout.fillWidth: true
    Layout.topMargin: 8
    implicitHeight: content.implicitHeight + 20
    radius: 8
    color: Qt.rgba(Latte.warning.r, Latte.warning.g, Latte.warning.b, 0.08)
    border.width: 1
    border.color: Qt.rgba(Latte.warning.r, Latte.warning.g, Latte.warning.b, 0.35)

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 10
        spacing: 4
        RowLayout {
            spacing: 6
            Icon {
                name: box.needsSetup ? "exclamationmark.triangle.fill" : "xmark.circle.fill"
                size: 12
                color: box.tint
            }
            LText {
                objectName: "problemTitle"
                text: box.title
                font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
                color: box.tint
            }
        }
        LText {
            Layout.fillWidth: true
            text: box.why
            font: LatteFont.font10
            color: Latte.mutedForeground
            wrapMode: Text.Wrap
        }
    }
}
