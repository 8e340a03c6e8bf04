import QtQuick
import Quorvane.Desktop

// The user's message: an optional header (time and "Me" avatar) and the
// text in a bubble at the trailing edge that hugs short text and wraps long
// text at 598 wide (padding included).
Item {
    id: bubble

    property string text: ""
    property real createdAtMs: 0
    property bool hasCreatedAt: false
    // Space below the bubble inside this item (a message row's own gap).
    property int bottomGap: 0

    readonly property real maxBubbleWidth: Math.min(598, width)
    readonly property bool showHeader: hasCreatedAt && createdAtMs > 0

    // Whole pixels, so the rows below stay on the pixel grid.
    implicitHeight: Math.ceil((showHeader ? header.height + 4 : 0) + card.height) + bottomGap

    // The text's natural width, unwrapped (the longest line).
    readonly property real naturalWidth: LatteFont.naturalWidth(text, LatteFont.sm)

    Row {
        id: header
        objectName: "bubbleHeader"
        visible: bubble.showHeader
        anchors.right: parent.right
        spacing: 6

        LText {
            anchors.verticalCenter: parent.verticalCenter
            text: bubble.showHeader ? I18n.tr.messageTime(bubble.createdAtMs) : ""
            font: LatteFont.font10
            color: Latte.mutedForeground
        }
        Rectangle {
            width: 20
            height: 20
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
        id: card
        anchors.right: parent.right
        y: bubble.showHeader ? header.height + 4 : 0
        width: Math.min(bubble.maxBubbleWidth, Math.ceil(bubble.naturalWidth) + 28 + 1)
        height: body.implicitHeight + 20

        // Corners of 16, but 6 at the bottom right: a rectangle rounded by
        // 16, its bottom-right corner covered by one rounded by 6 whose other
        // corners lie where the first is already filled.
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: Latte.secondary
        }
        Rectangle {
            x: Math.max(16, parent.width - 22)
            y: Math.max(16, parent.height - 22)
            width: parent.width - x
            height: parent.height - y
            radius: 6
            color: Latte.secondary
        }
        LSelectableText {
            id: body
            objectName: "bubbleText"
            x: 14
            y: 10
            width: parent.width - 28
            wrapMode: TextEdit.Wrap
            font: LatteFont.sm
            color: Latte.secondaryForeground
            // The text comes in with its spacing, at the bubble's width.
            TextLineSpacing {
                spacing: LatteFont.baseLineSpacing
                textWidth: body.width
                plainText: bubble.text
                document: body.textDocument
            }
        }
    }
}
