import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The environment card's agent tools: one box per tool of the report; an
// installed tool shows its mark, version and update button, a missing one
// its install methods.
Column {
    id: section

    required property EnvCardController controller

    spacing: 0

    EnvSectionHead {
        width: section.width
        title: I18n.tr.t(LKey.EnvCliSection)
        hint: I18n.tr.t(LKey.EnvCliHint)
    }
    Item { width: 1; height: 6 }
    Column {
        width: section.width
        spacing: 6
        Repeater {
            model: section.controller.agents
            delegate: Rectangle {
                id: agentBox
                required property string agentId
                required property string name
                required property bool installed
                required property string version
                required property bool installing
                required property bool updating
                objectName: "agent-" + agentId
                width: section.width
                implicitHeight: agentColumn.implicitHeight + 16
                radius: 6
                color: Latte.background
                border.width: 1
                border.color: Qt.rgba(Latte.border.r, Latte.border.g, Latte.border.b, 0.6)

                Column {
                    id: agentColumn
                    x: 10
                    y: 8
                    width: parent.width - 20
                    spacing: 0
                    // The head line: the name, a flexible gap, the installed
                    // mark with the version, in the room the update button
                    // leaves. Each keeps its width while that room holds
                    // them; when it does not, the version is cut first (down
                    // to 44), then the name (down to 48), never the button.
                    RowLayout {
                        width: parent.width
                        spacing: 8
                        TextRow {
                            objectName: "agentHead"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Layout.preferredWidth: 0
                            spacing: 8
                            clip: true
                            LText {
                                objectName: "agentName"
                                TextRow.givesWay: true
                                TextRow.order: 1
                                TextRow.floor: 48
                                text: agentBox.name
                                font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            Item { TextRow.fills: true; implicitHeight: 1 }
                            TextRow {
                                id: mark
                                objectName: "installedMark"
                                visible: agentBox.installed
                                // Only its version gives way.
                                TextRow.givesWay: true
                                TextRow.order: 0
                                TextRow.floor: naturalWidth - Math.ceil(versionText.implicitWidth) + Math.min(Math.ceil(versionText.implicitWidth), 44)
                                spacing: 4
                                Icon {
                                    name: "checkmark"
                                    size: 10
                                    color: Latte.success
                                }
                                LText {
                                    text: I18n.tr.t(LKey.EnvInstalled)
                                    font: LatteFont.font10
                                    color: Latte.success
                                }
                                LText {
                                    id: versionText
                                    objectName: "agentVersion"
                                    visible: agentBox.version !== ""
                                    TextRow.givesWay: true
                                    TextRow.floor: 44
                                    text: agentBox.version
                                    font: LatteFont.mono11
                                    color: Latte.mutedForeground
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                            }
                        }
                        EnvActionButton {
                            objectName: "update-" + agentBox.agentId
                            visible: agentBox.installed
                            text: agentBox.updating ? I18n.tr.t(LKey.EnvInstalling) : I18n.tr.t(LKey.EnvUpdate)
                            iconName: "arrow.up.circle"
                            variant: LatteButton.Ghost
                            spinning: agentBox.updating
                            enabled: !section.controller.anyRunning
                            tooltip: I18n.tr.t(LKey.EnvUpdateTitle)
                            onClicked: section.controller.updateAgentCli(agentBox.agentId)
                        }
                    }
                    Repeater {
                        model: section.controller.methods
                        delegate: Item {
                            id: methodLine
                            required property string agentId
                            required property string methodId
                            required property string label
                            required property string detail
                            required property string tooltip
                            required property bool blocked
                            required property bool recommended
                            required property bool installing
                            visible: agentId === agentBox.agentId && !agentBox.installed
                            width: agentColumn.width
                            implicitHeight: visible ? methodRow.implicitHeight + 6 : 0
                            RowLayout {
                                id: methodRow
                                y: 6
                                width: parent.width
                                spacing: 8
                                Column {
                                    Layout.fillWidth: true
                                    spacing: 1
                                    Row {
                                        spacing: 6
                                        LText {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: methodLine.label
                                            font: LatteFont.font11
                                            color: Qt.rgba(Latte.foreground.r, Latte.foreground.g, Latte.foreground.b, 0.85)
                                            maximumLineCount: 1
                                        }
                                        Rectangle {
                                            anchors.verticalCenter: parent.verticalCenter
                                            visible: methodLine.recommended
                                            implicitWidth: star.implicitWidth + 12
                                            implicitHeight: star.implicitHeight + 2
                                            radius: height / 2
                                            color: Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.1)
                                            LText {
                                                id: star
                                                anchors.centerIn: parent
                                                text: "★"
                                                font: LatteFont.font9
                                                color: Latte.primary
                                            }
                                        }
                                    }
                                    LText {
                                        width: parent.width
                                        text: methodLine.detail
                                        font: LatteFont.font9
                                        color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.7)
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                    }
                                }
                                EnvActionButton {
                                    objectName: "install-" + methodLine.agentId + "-" + methodLine.methodId
                                    text: methodLine.installing ? I18n.tr.t(LKey.EnvInstalling) : I18n.tr.t(LKey.EnvCliInstall)
                                    iconName: "arrow.down.circle"
                                    variant: LatteButton.Outline
                                    spinning: methodLine.installing
                                    enabled: !methodLine.blocked && !section.controller.anyRunning
                                    tooltip: methodLine.tooltip
                                    onClicked: section.controller.installAgentCli(methodLine.agentId, methodLine.methodId)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
