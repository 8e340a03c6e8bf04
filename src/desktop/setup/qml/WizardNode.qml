import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// The Node.js step: whether Node.js is ready, too old or missing; the
// installed versions with one-click switching of NVM's default; links to
// the official install pages.
ColumnLayout {
    id: step
    required property SetupWizardController controller
    readonly property wizardNodeBox box: controller.nodeBox
    spacing: 0

    WizardHeader {
        title: step.controller.title
        subtitle: step.controller.subtitle
    }
    ScrollView {
        visible: step.controller.hasEnv
        Layout.fillWidth: true
        Layout.fillHeight: true
        contentWidth: availableWidth
        clip: true
        ColumnLayout {
            width: parent.width
            spacing: 0

            // Ready: a green box; too old or missing: a problem box.
            Rectangle {
                objectName: "nodeReadyBox"
                visible: step.box.kind === "ready"
                Layout.fillWidth: true
                Layout.topMargin: 8
                implicitHeight: readyColumn.implicitHeight + 20
                radius: 8
                color: Qt.rgba(Latte.success.r, Latte.success.g, Latte.success.b, 0.08)
                border.width: 1
                border.color: Qt.rgba(Latte.success.r, Latte.success.g, Latte.success.b, 0.35)
                ColumnLayout {
                    id: readyColumn
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 4
                    RowLayout {
                        spacing: 6
                        Icon {
                            name: "checkmark.circle.fill"
                            size: 12
                            color: Latte.success
                        }
                        LText {
                            text: step.box.title
                            font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
                            color: Latte.success
                        }
                        LatteBadge {
                            variant: LatteBadge.Success
                            text: step.box.badge
                        }
                    }
                    LText {
                        Layout.fillWidth: true
                        text: step.box.why
                        font: LatteFont.font10
                        color: Latte.mutedForeground
                        wrapMode: Text.Wrap
                    }
                }
            }
            WizardProblemBox {
                objectName: "nodeProblemBox"
                visible: step.box.kind === "tooOld" || step.box.kind === "missing"
                needsSetup: step.box.kind === "tooOld"
                title: step.box.title
                why: step.box.why
            }

            LText {
                objectName: "nodeSwitchIntro"
                visible: step.controller.showSwitchIntro
                Layout.fillWidth: true
                Layout.topMargin: 10
                text: I18n.tr.t(LKey.SwNodeSwitchIntro)
                font: LatteFont.xs
                opacity: 0.85
                wrapMode: Text.Wrap
            }

            // Installed versions.
            ColumnLayout {
                visible: step.controller.nodeVersionRows.count > 0
                Layout.fillWidth: true
                spacing: 0
                LText {
                    Layout.topMargin: 16
                    text: I18n.tr.t(LKey.SwNodeVersionsTitle)
                    font: LatteFont.derived(LatteFont.font11, {weight: Font.Medium})
                    opacity: 0.85
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    implicitHeight: versionList.implicitHeight + 2
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: Latte.border
                    clip: true
                    Column {
                        id: versionList
                        anchors.fill: parent
                        anchors.margins: 1
                        Repeater {
                            objectName: "nodeVersionRows"
                            model: step.controller.nodeVersionRows
                            WizardNodeVersionRow {
                                width: versionList.width
                                controller: step.controller
                            }
                        }
                    }
                }
                LText {
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    text: I18n.tr.t(LKey.SwSwitchHint)
                    font: LatteFont.font10
                    color: Latte.mutedForeground
                    opacity: 0.8
                    wrapMode: Text.Wrap
                }
                LText {
                    objectName: "nodeSwitchError"
                    visible: step.controller.switchError !== ""
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    text: step.controller.switchError
                    font: LatteFont.font10
                    color: Latte.destructive
                    wrapMode: Text.Wrap
                }
                LText {
                    Layout.topMargin: 16
                    text: I18n.tr.t(LKey.SwManualInstall)
                    font: LatteFont.derived(LatteFont.font11, {weight: Font.Medium})
                    opacity: 0.85
                }
            }

            LText {
                Layout.fillWidth: true
                Layout.topMargin: 6
                text: I18n.tr.t(LKey.SwNodeStepHint)
                font: LatteFont.xs
                color: Latte.mutedForeground
                wrapMode: Text.Wrap
            }
            ColumnLayout {
                Layout.alignment: Text.AlignHCenter
                Layout.topMargin: 12
                Layout.preferredWidth: Math.min(320, step.width)
                Layout.maximumWidth: 320
                spacing: 8
                WizardLinkButton {
                    objectName: "nvmGuideLink"
                    text: I18n.tr.t(LKey.SwOpenNvmGuide)
                    url: step.controller.nvmGuideUrl
                }
                WizardLinkButton {
                    objectName: "nodeDownloadLink"
                    text: I18n.tr.t(LKey.SwOpenNodeDownload)
                    url: step.controller.nodeDownloadUrl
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
