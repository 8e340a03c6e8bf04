import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Quorvane.Desktop

// The composer's toolbar: the agent, model and approval-mode pickers of the
// next message, the working-folder control (opens the folder picker), and
// the terminal dock's toggle. Everything it shows and every choice goes
// through the state store.
RowLayout {
    id: toolbar
    spacing: 4

    readonly property alias workdirPicker: picker

    ComposerToolbarOptions { id: opts }

    ComposerDropdown {
        objectName: "agentPicker"
        iconName: "cpu"
        title: I18n.tr.t(LKey.BarSwitchAgent)
        options: opts.agents
        maxTriggerWidth: 160
        Layout.maximumWidth: 160
        onChosen: (value) => opts.chooseAgent(value)
    }
    ComposerDropdown {
        objectName: "modelPicker"
        visible: opts.showModelPicker
        iconName: "shippingbox"
        title: I18n.tr.t(LKey.BarPickModel)
        options: opts.models
        maxTriggerWidth: 192
        Layout.maximumWidth: 192
        onChosen: (value) => opts.chooseModel(value)
    }
    ComposerDropdown {
        objectName: "approvalPicker"
        iconName: "checkmark.shield"
        title: I18n.tr.t(LKey.BarApproval)
        options: opts.approvals
        maxTriggerWidth: 144
        Layout.maximumWidth: 144
        hasTint: opts.hasApprovalTint
        tint: opts.approvalTint
        onChosen: (value) => opts.chooseApproval(value)
    }

    T.AbstractButton {
        id: folderButton
        objectName: "workdirButton"
        readonly property bool bound: DesktopAppState.hasEffectiveWorkdir
        readonly property color faceColor: picker.visible || hovered ? Latte.foreground : Latte.mutedForeground
        hoverEnabled: true
        leftPadding: 8
        rightPadding: 8
        implicitHeight: 28
        implicitWidth: Math.min(200, folderRow.implicitWidth + leftPadding + rightPadding)
        Layout.maximumWidth: 200
        onClicked: picker.visible ? picker.close() : picker.open()
        contentItem: Item {
            Row {
                id: folderRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "folder"
                    size: 12
                    color: Latte.primary
                    opacity: 0.8
                }
                LText {
                    objectName: "workdirLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    readonly property string name: folderButton.bound
                        ? picker.controller.pathLabel(DesktopAppState.effectiveWorkdir) : ""
                    text: !folderButton.bound ? I18n.tr.t(LKey.WdUnset)
                        : name !== "" ? name : DesktopAppState.effectiveWorkdir
                    font: LatteFont.xs
                    color: folderButton.faceColor
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, 200 - 16 - 12 - 9 - 12)
                }
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.down"
                    size: 9
                    color: folderButton.faceColor
                    opacity: 0.6
                    rotation: picker.visible ? 180 : 0
                }
            }
        }
        background: Rectangle {
            radius: 8
            color: picker.visible || folderButton.hovered ? Latte.accent : "transparent"
        }
        T.ToolTip.visible: hovered && !picker.visible
        T.ToolTip.text: bound ? DesktopAppState.effectiveWorkdir : I18n.tr.t(LKey.WdTitleUnset)
        T.ToolTip.delay: 500

        WorkdirPicker {
            id: picker
            y: -height - 4
        }
    }

    Item { Layout.fillWidth: true; Layout.minimumWidth: 0 }

    T.AbstractButton {
        id: terminalButton
        objectName: "terminalButton"
        hoverEnabled: true
        implicitWidth: 28
        implicitHeight: 28
        onClicked: DesktopAppState.dockOpen = !DesktopAppState.dockOpen
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: "terminal"
                size: 13
                color: DesktopAppState.dockOpen ? Latte.primary : Latte.mutedForeground
            }
        }
        background: Rectangle {
            objectName: "terminalButtonFace"
            radius: 8
            color: DesktopAppState.dockOpen ? Latte.accent : "transparent"
        }
        T.ToolTip.visible: hovered
        T.ToolTip.text: I18n.tr.t(LKey.BarTerminal)
        T.ToolTip.delay: 500
    }
}
