import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// One installed Node.js: version, badges, source, and Use / Switching… /
// In use at the end.
Item {
    id: item
    // The row's roles.
    required property string version
    required property string rawVersion
    required property bool isActive
    required property bool isDefault
    required property bool compatible
    required property string source
    required property string trailing
    required property bool useEnabled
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
            text: item.version
            font: LatteFont.mono11
            color: item.isActive ? Latte.primary : Latte.foreground
        }
        LatteBadge {
            visible: item.isDefault
            variant: LatteBadge.Muted
            text: I18n.tr.t(LKey.SwNodeDefaultBadge)
        }
        LatteBadge {
            visible: item.isActive
            variant: LatteBadge.Success
            text: I18n.tr.t(LKey.SwNodeActiveBadge)
        }
        LatteBadge {
            visible: !item.compatible
            variant: LatteBadge.Warning
            text: I18n.tr.t(LKey.SwStatusNeedsSetup)
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 6
        }
        LText {
            text: item.source
            font: LatteFont.font9
            color: Latte.mutedForeground
            opacity: 0.7
        }
        RowLayout {
            visible: item.trailing === "switching"
            spacing: 4
            LatteSpinner {
                objectName: "nodeSwitchSpinner"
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
            visible: item.trailing === "use"
            enabled: item.useEnabled
            opacity: enabled ? 1 : 0.5
            variant: LatteButton.Outline
            font: LatteFont.font10
            text: I18n.tr.t(LKey.SwNodeUse)
            onClicked: item.controller.switchNode(item.rawVersion)
        }
        LText {
            visible: item.trailing === "inUse"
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
