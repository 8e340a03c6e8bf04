import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// Each agent's default model: a collapsed toggle row; opened, one sub-card
// per agent with its providers' models as chips. Decisions are C++'s.
ColumnLayout {
    id: box
    required property AgentModelPrefs model
    spacing: 6

    AbstractButton {
        objectName: "agentModelsToggle"
        Layout.fillWidth: true
        onClicked: box.model.toggleOpen()
        contentItem: RowLayout {
            spacing: 6
            Icon { name: box.model.open ? "chevron.down" : "chevron.right"; size: 10; color: Latte.mutedForeground }
            LText { objectName: "agentModelsTitle"; text: I18n.tr.t(LKey.MpAgentModels); font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium}); color: Latte.foreground }
            Item { Layout.fillWidth: true }
        }
        background: Item {}
    }
    LText {
        visible: box.model.open
        Layout.fillWidth: true
        text: I18n.tr.t(LKey.MpAgentModelsHint)
        font: LatteFont.xs
        color: Latte.mutedForeground
        wrapMode: Text.WordWrap
    }
    LText {
        visible: box.model.open && box.model.agentCount === 0
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        topPadding: 4
        bottomPadding: 4
        text: I18n.tr.t(LKey.MpAgentModelsEmpty)
        font: LatteFont.font10
        color: Latte.mutedForeground
    }
    Column {
        id: cardList
        visible: box.model.open
        Layout.fillWidth: true
        spacing: 8
        Repeater {
            model: box.model.cards
            delegate: Rectangle {
                id: sub
                required property string agentId
                required property string name
                required property string current
                required property bool hasCurrent
                required property bool preferredPresent
                required property bool preferredValid
                required property bool noModels
                readonly property bool expanded: box.model.expandedAgent === agentId
                objectName: "agentCard-" + agentId
                width: cardList.width
                implicitHeight: subColumn.implicitHeight
                radius: 7
                color: Qt.rgba(Latte.card.r, Latte.card.g, Latte.card.b, 0.7)
                border.width: 1
                border.color: Latte.border
                ColumnLayout {
                    id: subColumn
                    anchors { left: parent.left; right: parent.right; top: parent.top }
                    spacing: 0
                    AbstractButton {
                        Layout.fillWidth: true
                        leftPadding: 10; rightPadding: 10; topPadding: 8; bottomPadding: 8
                        onClicked: box.model.toggleAgent(sub.agentId)
                        background: Item {}
                        contentItem: RowLayout {
                            spacing: 8
                            Icon { name: sub.expanded ? "chevron.down" : "chevron.right"; size: 10; color: Latte.mutedForeground }
                            LText { objectName: "agentName"; text: sub.name; font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium}); color: Latte.foreground; maximumLineCount: 1 }
                            LatteSpinner { objectName: "agentModelsSpinner"; visible: box.model.agentBusy === sub.agentId; implicitWidth: 14; implicitHeight: 14 }
                            LatteBadge {
                                visible: sub.preferredPresent && !sub.preferredValid
                                variant: LatteBadge.Warning
                                text: I18n.tr.t(LKey.MpAgentModelInvalid)
                            }
                            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                            LText {
                                text: sub.hasCurrent ? sub.current : "—"
                                font: LatteFont.monoXS
                                color: Latte.mutedForeground
                                maximumLineCount: 1
                            }
                            LatteBadge {
                                visible: sub.hasCurrent
                                variant: sub.preferredPresent ? LatteBadge.Success : LatteBadge.Muted
                                text: I18n.tr.t(sub.preferredPresent ? LKey.MpAgentPrefBadge : LKey.MpAgentFollowBadge)
                            }
                        }
                    }
                    Rectangle { visible: sub.expanded; Layout.fillWidth: true; implicitHeight: 1; color: Latte.border }
                    ColumnLayout {
                        visible: sub.expanded
                        Layout.fillWidth: true
                        Layout.margins: 10
                        spacing: 8
                        LText {
                            visible: sub.noModels
                            text: I18n.tr.t(LKey.MpAgentModelsEmpty)
                            font: LatteFont.font10
                            color: Latte.mutedForeground
                        }
                        // Every sub-card's sections; this card shows its own.
                        Column {
                            id: providerList
                            visible: !sub.noModels
                            Layout.fillWidth: true
                            spacing: 8
                            Repeater {
                                model: box.model.providers
                                delegate: ColumnLayout {
                                    id: prov
                                    required property string section
                                    required property string agentId
                                    required property string name
                                    visible: agentId === sub.agentId
                                    width: providerList.width
                                    spacing: 4
                                    LText { text: prov.name; font: LatteFont.font10; color: Latte.mutedForeground }
                                    Flow {
                                        Layout.fillWidth: true
                                        spacing: 4
                                        Repeater {
                                            model: box.model.chips
                                            delegate: AbstractButton {
                                                id: chip
                                                required property string section
                                                required property string providerId
                                                required property string modelId
                                                required property string label
                                                required property bool isDefault
                                                required property bool dimmed
                                                visible: section === prov.section
                                                objectName: "chip-" + modelId
                                                opacity: dimmed ? 0.5 : 1
                                                leftPadding: 8; rightPadding: 8; topPadding: 4; bottomPadding: 4
                                                ToolTip.visible: hovered
                                                ToolTip.text: modelId
                                                onClicked: box.model.pick(sub.agentId, modelId, providerId)
                                                contentItem: LText {
                                                    text: chip.label
                                                    font: LatteFont.derived(LatteFont.monoXS, {pixelSize: 10})
                                                    maximumLineCount: 1
                                                    color: chip.isDefault ? Latte.primaryForeground : Latte.foreground
                                                }
                                                background: Rectangle {
                                                    radius: 6
                                                    color: chip.isDefault ? Latte.primary : Latte.background
                                                    border.width: 1
                                                    border.color: chip.isDefault ? Latte.primary : Latte.border
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                        RowLayout {
                            visible: sub.preferredPresent
                            Layout.fillWidth: true
                            Item { Layout.fillWidth: true }
                            LatteButton {
                                objectName: "clearDefault"
                                variant: LatteButton.Ghost
                                font: LatteFont.xs
                                text: I18n.tr.t(LKey.MpAgentModelClear)
                                enabled: box.model.agentBusy !== sub.agentId
                                onClicked: box.model.clear(sub.agentId)
                            }
                        }
                    }
                }
            }
        }
    }
    // A default that could not be saved: the one in force stays, and says why.
    LText {
        objectName: "agentModelsError"
        visible: box.model.error !== ""
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: box.model.error
        font: LatteFont.xs
        color: Latte.destructive
    }
}
