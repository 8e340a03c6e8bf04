import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The user's message: an optional header (time and "Me" avatar) and the
// text in a bubble at the trailing edge, at most 598 wide.
ColumnLayout {
    id: bubble

    property string text: ""
    property real createdAtMs: 0
    property bool hasCreatedAt: false

    readonly property real maxBubbleWidth: 598

    spacing: 4

    RowLayout {
        objectName: "bubbleHeader"
        visible: bubble.hasCreatedAt && bubble.createdAtMs > 0
        Layout.alignment: Qt.AlignRight
        spacing: 6

        LText {
            text: visible ? I18n.tr.messageTime(bubble.createdAtMs) : ""
            font: LatteFont.font10
            color: Latte.mutedForeground
        }
        Rectangle {
            implicitWidth: 20
            implicitHeight: 20
            radius: 10
            color: Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.15)
            LText {
                anchors.centerIn: parent
                text: I18n.tr.t(LKey.ChatMe)
                font.pixelSize: 9
                font.weight: Font.Medium
                color: Latte.primary
            }
        }
    }

    Item {
        Layout.alignment: Qt.AlignRight
        implicitWidth: Math.min(bubble.maxBubbleWidth, body.implicitWidth + 28)
        implicitHeight: body.implicitHeight + 20
        Layout.maximumWidth: bubble.width

        RoundedCorners {
            anchors.fill: parent
            topLeftRadius: 16
            topRightRadius: 16
            bottomLeftRadius: 16
            bottomRightRadius: 6
            color: Latte.secondary
        }
        LSelectableText {
            id: body
            objectName: "bubbleText"
            x: 14
            y: 10
            width: parent.width - 28
            text: bubble.text
            wrapMode: TextEdit.Wrap
            font: LatteFont.sm
            color: Latte.secondaryForeground
        }
    }
}
