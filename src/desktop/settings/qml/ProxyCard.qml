import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// The forwarding proxy's settings: the port field (Return applies it) and
// the failover switch, which shows the stored flag, never its own click.
ColumnLayout {
    id: card
    required property ModelProvidersController page
    spacing: 6

    RowLayout {
        spacing: 8
        LText { text: I18n.tr.t(LKey.MpPort); font: LatteFont.xs; color: Latte.mutedForeground }
        CliInput {
            objectName: "portField"
            Layout.fillWidth: false
            Layout.preferredWidth: 72
            placeholderText: "15721"
            enabled: card.page.loaded
            text: card.page.portDraft
            onTextEdited: card.page.portDraft = text
            onAccepted: card.page.applyPort()
        }
        Item { Layout.fillWidth: true }
    }
    RowLayout {
        spacing: 8
        Switch {
            id: failover
            objectName: "failoverSwitch"
            enabled: card.page.loaded && !card.page.busy
            checked: card.page.failoverEnabled
            onToggled: {
                const wanted = checked
                checked = Qt.binding(() => card.page.failoverEnabled)
                card.page.setFailover(wanted)
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            LText { text: I18n.tr.t(LKey.MpFailover); font: LatteFont.xs; color: Latte.foreground }
            LText {
                Layout.fillWidth: true
                text: I18n.tr.t(LKey.MpFailoverHint)
                font: LatteFont.xs
                color: Latte.mutedForeground
                wrapMode: Text.WordWrap
            }
        }
    }
}
