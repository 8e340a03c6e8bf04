import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// One row of the check step: title, state badge, detail (one line, cut in
// the middle) and an optional explanation below.
Item {
    id: row
    property string title: ""
    property string badge: ""
    property string variant: "muted"
    property string detail: ""
    property string why: ""

    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 14

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 7
        spacing: 3

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            LText {
                text: row.title
                font: LatteFont.xs
                maximumLineCount: 1
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 8
            }
            LatteBadge {
                text: row.badge
                variant: row.variant === "success" ? LatteBadge.Success
                       : row.variant === "warning" ? LatteBadge.Warning : LatteBadge.Muted
            }
            LText {
                objectName: "statusDetail"
                visible: row.detail !== ""
                Layout.maximumWidth: 280
                text: row.detail
                font: LatteFont.mono11
                color: Latte.mutedForeground
                elide: Text.ElideMiddle
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                horizontalAlignment: Text.AlignRight
            }
        }
        LText {
            Layout.fillWidth: true
            visible: row.why !== ""
            text: row.why
            font: LatteFont.font10
            color: Latte.mutedForeground
            opacity: 0.8
            wrapMode: Text.Wrap
        }
    }
    LatteDivider {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        opacity: 0.4
    }
}
