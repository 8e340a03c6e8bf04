import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Quorvane.Desktop

// The environment card's install sections for NVM (only while a report says
// it is missing) and for Node.js through NVM: the version chips, the
// custom version field and the install button.
Column {
    id: section

    required property EnvCardController controller

    spacing: 0

    component Chip: T.AbstractButton {
        id: chip
        property bool chipSelected: false
        property bool mono: true
        property string chipTooltip: ""
        hoverEnabled: true
        leftPadding: 8
        rightPadding: 8
        topPadding: 2
        bottomPadding: 2
        implicitWidth: label.implicitWidth + leftPadding + rightPadding
        implicitHeight: label.implicitHeight + topPadding + bottomPadding
        contentItem: LText {
            id: label
            text: chip.text
            font: chip.mono ? LatteFont.monoXS : LatteFont.font10
            color: chip.chipSelected ? Latte.primary : Latte.mutedForeground
        }
        background: Rectangle {
            radius: height / 2
            color: chip.chipSelected ? Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.1) : "transparent"
            border.width: 1
            border.color: chip.chipSelected ? Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.4) : Latte.border
        }
        T.ToolTip.visible: hovered && chipTooltip !== ""
        T.ToolTip.text: chipTooltip
        T.ToolTip.delay: 500
    }

    // Step 1: NVM.
    Column {
        width: section.width
        visible: section.controller.nvmSectionShown
        spacing: 0
        EnvSectionHead {
            width: parent.width
            title: I18n.tr.t(LKey.EnvNvmSection)
            hint: I18n.tr.t(LKey.EnvNvmHint)
        }
        Item { width: 1; height: 6 }
        EnvActionButton {
            objectName: "installNvmButton"
            text: section.controller.nvmRunning ? I18n.tr.t(LKey.EnvInstalling) : I18n.tr.t(LKey.EnvInstallNvm)
            iconName: "arrow.down.circle"
            variant: LatteButton.Outline
            spinning: section.controller.nvmRunning
            enabled: !section.controller.anyRunning
            onClicked: section.controller.installNvm()
        }
    }

    // Step 2: Node.js.
    EnvSectionHead {
        width: section.width
        title: I18n.tr.t(LKey.EnvNodeSection)
    }
    Item { width: 1; height: 6 }
    Flow {
        width: section.width
        spacing: 4
        Repeater {
            model: section.controller.chips
            delegate: Chip {
                required property string version
                required property string label
                required property string tooltip
                required property bool selected
                objectName: "chip-" + version
                text: label
                chipTooltip: tooltip
                chipSelected: selected
                onClicked: section.controller.selection = version
            }
        }
        Chip {
            objectName: "chip-custom"
            mono: false
            text: I18n.tr.t(LKey.EnvVersionCustom)
            chipSelected: section.controller.customSelected
            onClicked: section.controller.selection = "custom"
        }
    }
    Item { width: 1; height: 6; visible: section.controller.customSelected }
    TextField {
        id: customField
        objectName: "customVersionField"
        visible: section.controller.customSelected
        width: section.width
        height: 28
        text: section.controller.customVersion
        placeholderText: I18n.tr.t(LKey.EnvVersionCustomPlaceholder)
        placeholderTextColor: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.7)
        font: LatteFont.mono11
        color: Latte.foreground
        selectByMouse: true
        leftPadding: 8
        rightPadding: 8
        topPadding: 0
        bottomPadding: 0
        verticalAlignment: TextInput.AlignVCenter
        background: Rectangle {
            radius: 6
            color: Latte.background
            border.width: 1
            border.color: Latte.border
        }
        onTextEdited: section.controller.customVersion = text
        onAccepted: section.controller.installNode()
    }
    Item { width: 1; height: 6 }
    EnvActionButton {
        objectName: "installNodeButton"
        text: section.controller.nodeRunning ? I18n.tr.t(LKey.EnvInstalling) : I18n.tr.t(LKey.EnvInstallNode)
        iconName: "arrow.down.circle"
        variant: LatteButton.Primary
        spinning: section.controller.nodeRunning
        enabled: section.controller.installNodeEnabled
        onClicked: section.controller.installNode()
    }
}
