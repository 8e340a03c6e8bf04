import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// The models step: each installed agent with whether its own configuration
// has a model provider, and Configure to open that agent's model settings.
ColumnLayout {
    id: step
    required property SetupWizardController controller
    spacing: 0

    WizardHeader {
        title: step.controller.title
        subtitle: step.controller.subtitle
    }
    BusyIndicator {
        visible: !step.controller.hasEnv && step.controller.checking
        Layout.topMargin: 24
        Layout.preferredWidth: 22
        Layout.preferredHeight: 22
    }
    ScrollView {
        visible: step.controller.hasEnv
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.topMargin: 14
        contentWidth: availableWidth
        clip: true
        ColumnLayout {
            width: parent.width
            spacing: 0
            LText {
                objectName: "noAgents"
                visible: step.controller.modelRows.count === 0
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                text: I18n.tr.t(LKey.SwNoAgentsTitle)
                font: LatteFont.xs
                color: Latte.mutedForeground
            }
            Column {
                id: modelList
                Layout.fillWidth: true
                Repeater {
                    objectName: "modelRows"
                    model: step.controller.modelRows
                    Item {
                        id: modelRow
                        required property string agentId
                        required property string name
                        required property bool configured
                        width: modelList.width
                        implicitHeight: rowLine.implicitHeight + 16
                        RowLayout {
                            id: rowLine
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 8
                            LText {
                                text: modelRow.name
                                font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
                                maximumLineCount: 1
                            }
                            Item {
                                Layout.fillWidth: true
                                Layout.minimumWidth: 6
                            }
                            LatteBadge {
                                variant: modelRow.configured ? LatteBadge.Success : LatteBadge.Warning
                                text: modelRow.configured ? I18n.tr.t(LKey.SwModelConfigured)
                                                                    : I18n.tr.t(LKey.SwModelMissing)
                            }
                            LatteButton {
                                objectName: "configure_" + modelRow.agentId
                                visible: !modelRow.configured
                                variant: LatteButton.Outline
                                font: LatteFont.font10
                                text: I18n.tr.t(LKey.SwGoConfigure)
                                onClicked: step.controller.configure(modelRow.agentId)
                            }
                        }
                        LatteDivider {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            opacity: 0.35
                        }
                    }
                }
            }
        }
    }
    Item {
        visible: !step.controller.hasEnv
        Layout.fillHeight: true
    }
    WizardFooter {
        controller: step.controller
    }
}
