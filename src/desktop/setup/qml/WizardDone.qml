import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// The last step. Ready: a checklist and the pairing block (QR code of the
// pairing URL, address, code) that turns into "Paired!" when a phone pairs.
// Not ready: the no-agents page.
ColumnLayout {
    id: step
    required property SetupWizardController controller
    spacing: 0

    ScrollView {
        id: scroller
        Layout.fillWidth: true
        Layout.fillHeight: true
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scroller.availableWidth
            height: Math.max(implicitHeight, scroller.availableHeight)
            spacing: 0

            Item {
                Layout.fillHeight: true
            }

            // --- Ready page ---
            ColumnLayout {
                objectName: "readyPage"
                visible: step.controller.readyPage
                Layout.fillWidth: true
                spacing: 12

                Icon {
                    Layout.alignment: Text.AlignHCenter
                    name: "checkmark.circle.fill"
                    size: 34
                    color: Latte.success
                }
                LText {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: step.controller.title
                    font: LatteFont.xl
                    wrapMode: Text.Wrap
                }
                LText {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: step.controller.subtitle
                    font: LatteFont.sm
                    color: Latte.mutedForeground
                    wrapMode: Text.Wrap
                }
                Column {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 8
                    spacing: 6
                    Repeater {
                        objectName: "checklist"
                        model: step.controller.checklist
                        RowLayout {
                            id: checkRow
                            required property string title
                            required property string detail
                            spacing: 8
                            LText {
                                text: "✓"
                                font: LatteFont.derived(LatteFont.xs, {weight: Font.DemiBold})
                                color: Latte.success
                            }
                            LText {
                                text: checkRow.title
                                font: LatteFont.xs
                            }
                            LText {
                                visible: checkRow.detail !== ""
                                Layout.maximumWidth: 260
                                text: checkRow.detail
                                font: LatteFont.mono11
                                color: Latte.mutedForeground
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                                wrapMode: Text.NoWrap
                            }
                        }
                    }
                }

                // Pairing block.
                ColumnLayout {
                    objectName: "pairingBlock"
                    visible: !step.controller.pairSucceeded
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    spacing: 6
                    LText {
                        Layout.alignment: Text.AlignHCenter
                        text: I18n.tr.t(LKey.SwPairStepTitle)
                        font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
                    }
                    LText {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: I18n.tr.t(LKey.SwPairStepHint)
                        font: LatteFont.font10
                        color: Latte.mutedForeground
                        wrapMode: Text.Wrap
                    }
                    Rectangle {
                        visible: step.controller.pairingUrl !== ""
                        Layout.alignment: Text.AlignHCenter
                        implicitWidth: 132
                        implicitHeight: 132
                        radius: 8
                        color: "white"
                        border.width: 1
                        border.color: Latte.border
                        QrCode {
                            objectName: "pairQr"
                            anchors.centerIn: parent
                            width: 120
                            height: 120
                            text: step.controller.pairingUrl
                            foreground: Latte.outputNormal
                            background: "white"
                        }
                    }
                    BusyIndicator {
                        objectName: "pairSpinner"
                        visible: step.controller.pairingUrl === ""
                        Layout.alignment: Text.AlignHCenter
                        Layout.preferredWidth: 22
                        Layout.preferredHeight: 22
                    }
                    LSelectableText {
                        objectName: "pairAddress"
                        visible: step.controller.hasPairing
                        Layout.alignment: Text.AlignHCenter
                        text: step.controller.pairingAddress
                        font: LatteFont.mono11
                        color: Latte.mutedForeground
                    }
                    LSelectableText {
                        objectName: "pairCode"
                        visible: step.controller.pairingCodeLine !== ""
                        Layout.alignment: Text.AlignHCenter
                        text: step.controller.pairingCodeLine
                        font: LatteFont.mono11
                        color: Latte.mutedForeground
                    }
                    LText {
                        visible: step.controller.hasPairing
                        Layout.fillWidth: true
                        Layout.leftMargin: 24
                        Layout.rightMargin: 24
                        horizontalAlignment: Text.AlignHCenter
                        text: I18n.tr.t(LKey.SwPairAddrHint)
                        font: LatteFont.font9
                        color: Latte.mutedForeground
                        opacity: 0.8
                        wrapMode: Text.Wrap
                    }
                    LatteButton {
                        objectName: "openPairSettings"
                        Layout.alignment: Text.AlignHCenter
                        variant: LatteButton.Ghost
                        font: LatteFont.font10
                        text: I18n.tr.t(LKey.SwOpenPairSettings)
                        onClicked: step.controller.openPairSettings()
                    }
                }

                // Success block.
                ColumnLayout {
                    objectName: "successBlock"
                    visible: step.controller.pairSucceeded
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    spacing: 6
                    Icon {
                        Layout.alignment: Text.AlignHCenter
                        name: "checkmark.circle.fill"
                        size: 30
                        color: Latte.success
                    }
                    LText {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: I18n.tr.t(LKey.SwPairSuccessTitle)
                        font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
                    }
                    LText {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: I18n.tr.t(LKey.SwPairSuccessHint)
                        font: LatteFont.font10
                        color: Latte.mutedForeground
                    }
                }
            }

            // --- No-agents page ---
            ColumnLayout {
                objectName: "noAgentsPage"
                visible: !step.controller.readyPage
                Layout.fillWidth: true
                spacing: 12
                LText {
                    Layout.alignment: Text.AlignHCenter
                    text: "○"
                    font.pixelSize: 30
                    color: Latte.mutedForeground
                }
                LText {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: step.controller.title
                    font: LatteFont.xl
                    wrapMode: Text.Wrap
                }
                LText {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: step.controller.subtitle
                    font: LatteFont.sm
                    color: Latte.mutedForeground
                    wrapMode: Text.Wrap
                }
            }

            Item {
                Layout.fillHeight: true
            }
        }
    }
    WizardFooter {
        controller: step.controller
    }
}
