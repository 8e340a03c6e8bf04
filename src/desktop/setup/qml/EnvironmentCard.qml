import QtQuick
import QtQuick.Templates as T
import Quorvane.Desktop

// The environment card: Node.js, npm, NVM and Python, the NVM and Node.js
// installs, the agent tools and the install log. Self-contained: each card
// makes its own controller, which fills it from the process-wide store when
// it comes on screen.
Rectangle {
    id: card

    readonly property EnvCardController controller: ctl

    EnvCardController {
        id: ctl
        cardStore: EnvCardStore
        i18n: I18n
    }

    implicitHeight: column.implicitHeight + 24
    color: Latte.card
    radius: 8
    border.width: 1
    border.color: Latte.border

    Column {
        id: column
        x: 12
        y: 12
        width: card.width - 24
        spacing: 0

        // Header: the title and Re-check.
        Item {
            width: column.width
            height: 24
            LText {
                anchors.verticalCenter: parent.verticalCenter
                text: I18n.tr.t(LKey.EnvTitle)
                font: LatteFont.derived(LatteFont.font10, {weight: Font.DemiBold, letterSpacing: 0.6, capitalization: Font.AllUppercase})
                color: Latte.mutedForeground
            }
            T.AbstractButton {
                id: recheck
                objectName: "recheckButton"
                anchors.right: parent.right
                height: 24
                implicitWidth: recheckRow.implicitWidth + 16
                hoverEnabled: true
                enabled: !ctl.checking && !ctl.anyRunning
                opacity: enabled ? 1 : 0.5
                onClicked: ctl.refresh()
                background: HoverHighlight { cornerRadius: 6 }
                contentItem: Item {}
                Row {
                    id: recheckRow
                    anchors.centerIn: parent
                    spacing: 4
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: ctl.checking ? "arrow.triangle.2.circlepath" : "arrow.clockwise"
                        size: 10
                    }
                    LText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: ctl.checking ? I18n.tr.t(LKey.EnvChecking) : I18n.tr.t(LKey.EnvRefresh)
                        font: LatteFont.font10
                    }
                }
            }
        }
        Item { width: 1; height: 8 }
        EnvStatusRows { width: column.width; controller: ctl }
        EnvNodeInstall { width: column.width; controller: ctl }
        EnvCliTools { width: column.width; controller: ctl }
        EnvLogView { width: column.width; controller: ctl }
    }
}
