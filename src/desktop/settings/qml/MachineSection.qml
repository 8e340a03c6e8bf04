import QtQuick
import Quorvane.Desktop

// The settings' machine section: how the phone reaches this computer.
SettingsCard {
    id: card

    required property SettingsController controller

    title: I18n.tr.t(LKey.SetMachine)

    Column {
        width: parent.width
        spacing: 6
        SettingsInfoRow {
            objectName: "deviceNameRow"
            width: parent.width
            label: I18n.tr.t(LKey.SetDeviceName)
            value: card.controller.deviceName
        }
        SettingsInfoRow {
            width: parent.width
            label: I18n.tr.t(LKey.SetDeviceId)
            value: card.controller.deviceId
            mono: true
        }
        SettingsInfoRow {
            objectName: "platformRow"
            width: parent.width
            label: I18n.tr.t(LKey.SetPlatform)
            value: card.controller.platform
        }
        SettingsInfoRow {
            width: parent.width
            label: I18n.tr.t(LKey.SetService)
            value: card.controller.serviceState
        }
        Column {
            width: parent.width
            spacing: 2
            topPadding: 4
            LText {
                text: I18n.tr.t(LKey.SetLanAddr)
                font: LatteFont.font10
                color: Latte.mutedForeground
            }
            LSelectableText {
                objectName: "lanAddress"
                text: card.controller.address
                font: LatteFont.xs
            }
        }
        LText {
            width: parent.width
            text: I18n.tr.t(LKey.SetLanHint)
            font: LatteFont.font10
            color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.8)
            wrapMode: Text.Wrap
        }
        Row {
            spacing: 6
            topPadding: 2
            // The dot shows the service's state; the words beside it, the
            // advertisement's.
            RuntimeDot {
                objectName: "mdnsDot"
                anchors.verticalCenter: parent.verticalCenter
                runtimeState: card.controller.runtimeState
                size: 6
            }
            LText {
                objectName: "mdnsLine"
                anchors.verticalCenter: parent.verticalCenter
                text: card.controller.mdnsLine
                font: LatteFont.font10
                color: Latte.mutedForeground
            }
        }
    }
}
