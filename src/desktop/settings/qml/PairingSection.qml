import QtQuick
import Quorvane.Desktop

// The settings' pairing section: the revealed code with copy and renew, its
// expiry, the QR code of the pairing URL and the URL; or, without a code, a
// button that reveals one.
SettingsCard {
    id: card

    required property SettingsController controller

    title: I18n.tr.t(LKey.SetPairing)

    Column {
        width: parent.width
        spacing: 8

        // A code is shown.
        Row {
            visible: card.controller.hasCode
            spacing: 8
            LSelectableText {
                objectName: "pairingCode"
                anchors.verticalCenter: parent.verticalCenter
                text: card.controller.code
                font: LatteFont.derived(LatteFont.xl, {letterSpacing: 3})
            }
            LatteButton {
                objectName: "copyCode"
                anchors.verticalCenter: parent.verticalCenter
                implicitHeight: 28
                leftPadding: 10
                rightPadding: 10
                font: LatteFont.xs
                text: DesktopAppState.pairing.copied ? I18n.tr.t(LKey.CommonCopied) : I18n.tr.t(LKey.CommonCopy)
                onClicked: DesktopAppState.copyPairingCode()
            }
            LatteButton {
                objectName: "renewCode"
                anchors.verticalCenter: parent.verticalCenter
                implicitHeight: 28
                leftPadding: 10
                rightPadding: 10
                font: LatteFont.xs
                text: I18n.tr.t(LKey.CommonRefresh)
                tooltip: I18n.tr.t(LKey.CommonRefresh)
                onClicked: DesktopAppState.regeneratePairing()
            }
        }
        LText {
            objectName: "expiryLine"
            visible: card.controller.hasCode && card.controller.expiryLine !== ""
            text: card.controller.expiryLine
            font: LatteFont.font10
            color: Latte.mutedForeground
        }
        LText {
            objectName: "waitingNet"
            visible: card.controller.hasCode && card.controller.pairingUrl === ""
            text: I18n.tr.t(LKey.SetWaitingNet)
            font: LatteFont.font10
            color: Latte.mutedForeground
        }
        Column {
            visible: card.controller.hasCode && card.controller.pairingUrl !== ""
            width: parent.width
            spacing: 6
            topPadding: 4
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 148 + 16
                height: 148 + 16
                radius: 8
                color: "white"
                border.width: 1
                border.color: Latte.border
                QrCode {
                    objectName: "pairingQr"
                    x: 8
                    y: 8
                    width: 148
                    height: 148
                    text: card.controller.pairingUrl
                    foreground: Latte.outputNormal
                    background: "white"
                }
            }
            LText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: I18n.tr.t(LKey.SetScanHint)
                font: LatteFont.font10
                color: Latte.mutedForeground
            }
            LSelectableText {
                objectName: "pairingUrl"
                width: parent.width
                horizontalAlignment: TextEdit.AlignHCenter
                wrapMode: TextEdit.WrapAnywhere
                text: card.controller.pairingUrl
                font: LatteFont.font10
                color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.65)
            }
        }
        LText {
            visible: card.controller.hasCode
            width: parent.width
            text: I18n.tr.t(LKey.SetManualCode)
            font: LatteFont.font10
            color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.65)
            wrapMode: Text.Wrap
        }

        // No code yet.
        LatteButton {
            objectName: "showCode"
            visible: !card.controller.hasCode
            width: parent.width
            implicitHeight: 32
            centerLabel: true
            variant: LatteButton.Primary
            font: LatteFont.sm
            text: I18n.tr.t(LKey.SetShowCode)
            onClicked: DesktopAppState.revealPairing()
        }
        LText {
            visible: !card.controller.hasCode
            width: parent.width
            text: I18n.tr.t(LKey.SetCodeHint)
            font: LatteFont.font10
            color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.65)
            wrapMode: Text.Wrap
        }
    }
}
