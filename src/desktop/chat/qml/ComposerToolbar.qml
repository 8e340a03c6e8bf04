import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Quorvane.Desktop

// The composer's toolbar: the agent, model and approval-mode pickers of the
// next message and the terminal dock's toggle. Everything it shows and every
// choice goes through the state store. In a narrow card the pickers give up
// their labels' width before the row runs past the card.
RowLayout {
    id: toolbar
    spacing: 4

    ComposerToolbarOptions {
        id: opts
        store: DesktopAppState
        i18n: I18n
    }

    ComposerDropdown {
        objectName: "agentPicker"
        iconName: "cpu"
        title: I18n.tr.t(LKey.BarSwitchAgent)
        options: opts.agents
        maxTriggerWidth: 160
        Layout.fillWidth: true
        Layout.minimumWidth: minimumTriggerWidth
        Layout.maximumWidth: implicitWidth
        onChosen: (value) => opts.chooseAgent(value)
    }
    ComposerDropdown {
        objectName: "modelPicker"
        visible: opts.showModelPicker
        iconName: "shippingbox"
        title: I18n.tr.t(LKey.BarPickModel)
        options: opts.models
        maxTriggerWidth: 192
        Layout.fillWidth: true
        Layout.minimumWidth: minimumTriggerWidth
        Layout.maximumWidth: implicitWidth
        onChosen: (value) => opts.chooseModel(value)
    }
    ComposerDropdown {
        objectName: "approvalPicker"
        iconName: "checkmark.shield"
        title: I18n.tr.t(LKey.BarApproval)
        options: opts.approvals
        maxTriggerWidth: 144
        Layout.fillWidth: true
        Layout.minimumWidth: minimumTriggerWidth
        Layout.maximumWidth: implicitWidth
        hasTint: opts.hasApprovalTint
        tint: opts.approvalTint
        onChosen: (value) => opts.chooseApproval(value)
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
