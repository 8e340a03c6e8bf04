import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// One installed Node.js: version, badges, source, and Use / Switching… /
// In use at the end.
Item {
    id: item
    required property var row
    required property SetupWizardController controller

    Layout.fillWidth: true
    implicitHeight: line.implicitHeight + 14

    RowLayout {
        id: line
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 8

        LText {
            text: item.row.version
            font: LatteFont.mono11
            color: item.row.isActive ? Latte.primary : Latte.foreground
        }
        LatteBadge {
            visible: item.row.isDefault
            variant: LatteBadge.Muted
            text: I18n.tr.t(LKey.SwNodeDefaultBadge)
        }
        LatteBadge {
            visible: item.row.isActive
            variant: LatteBadge.Success
            text: I18n.tr.t(LKey.SwNodeActiveBadge)
        }
        LatteBadge {
            visible: !item.row.compatible
            variant: LatteBadge.Warning
            text: I18n.tr.t(LKey.SwStatusNeedsSetup)
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 6
        }
        LText {
            text: item.row.source
            font: LatteFont.font9
            color: Latte.mutedForeground
            opacity: 0.7
        }
        RowLayout {
            visible: item.row.trailing === "switching"
            spacing: 4
            BusyIndicator {
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
            }
            LText {
                text: I18n.tr.t(LKey.SwSwitching)
                font: LatteFont.font10
                color: Latte.mutedForeground
            }
        }
        LatteButton {
            objectName: "nodeUse"
            visible: item.row.trailing === "use"
            enabled: item.row.useEnabled
            opacity: enabled ? 1 : 0.5
            variant: LatteButton.Outline
            font: LatteFont.font10
            text: I18n.tr.t(LKey.SwNodeUse)
            onClicked: item.controller.switchNode(item.row.rawVersion)
        }
        LText {
            visible: item.row.trailing === "inUse"
            text: I18n.tr.t(LKey.SwNodeInUse)
            font: LatteFont.font10
            color: Latte.mutedForeground
        }
    }
    LatteDivider {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        opacity: 0.35
    }
}
