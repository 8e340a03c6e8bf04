import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// A message held for approval in the open conversation: the text as it was
// checked, why it was held, and Approve, Deny and Always allow, which decide
// it through the store.
Rectangle {
    id: card
    objectName: "pendingApprovalCard"

    property string approvalId: ""
    property string text: ""
    property var reasons: []

    implicitHeight: content.implicitHeight + 24
    radius: 12
    color: Qt.rgba(Latte.warning.r, Latte.warning.g, Latte.warning.b, 0.08)
    border.width: 1
    border.color: Qt.rgba(Latte.warning.r, Latte.warning.g, Latte.warning.b, 0.45)

    ColumnLayout {
        id: content
        x: 14
        y: 12
        width: card.width - 28
        spacing: 8

        RowLayout {
            spacing: 6
            Icon {
                name: "exclamationmark.triangle.fill"
                size: 12
                color: Latte.warning
            }
            LText {
                objectName: "pendingTitle"
                text: I18n.tr.t(LKey.PendingTitle)
                font: LatteFont.xs
                color: Latte.foreground
            }
        }
        LSelectableText {
            objectName: "pendingText"
            Layout.fillWidth: true
            text: card.text
            wrapMode: TextEdit.Wrap
            font: LatteFont.mono
        }
        LText {
            Layout.fillWidth: true
            objectName: "pendingReasons"
            text: I18n.tr.t(LKey.LabelValue, {label: I18n.tr.t(LKey.PendingReasons), value: card.reasons.join(", ")})
            wrapMode: Text.Wrap
            font: LatteFont.font10
            color: Latte.mutedForeground
        }
        RowLayout {
            spacing: 6
            LatteButton {
                objectName: "pendingApprove"
                variant: LatteButton.Primary
                text: I18n.tr.t(LKey.PendingApprove)
                font: LatteFont.font10
                onClicked: DesktopAppState.decideApproval(card.approvalId, "approve")
            }
            LatteButton {
                objectName: "pendingDeny"
                variant: LatteButton.Outline
                text: I18n.tr.t(LKey.PendingDeny)
                font: LatteFont.font10
                onClicked: DesktopAppState.decideApproval(card.approvalId, "deny")
            }
            LatteButton {
                objectName: "pendingAlways"
                variant: LatteButton.Ghost
                text: I18n.tr.t(LKey.PendingAlwaysAllow)
                font: LatteFont.font10
                onClicked: DesktopAppState.decideApproval(card.approvalId, "always_approve")
            }
        }
    }
}
