import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// Claude Code's one provider in the env of its settings file.
CliCard {
    id: panel
    readonly property ClaudePageController controller: ClaudePageController {
        providers: ProviderBackend
        calls: BackgroundCalls
        i18n: I18n
    }

    Component.onCompleted: controller.reload()
    onVisibleChanged: if (visible) controller.reload()

    CliPanelHeader {
        title: I18n.tr.t(LKey.ClTitle)
        fileBadge: "settings.json"
        subtitle: I18n.tr.t(LKey.ClSubtitle)
        path: panel.controller.configFile
        pathExists: panel.controller.fileExists
        missingLabel: I18n.tr.t(LKey.OcNotCreated)
        addTitle: I18n.tr.t(LKey.ClConfigure)
        disabled: panel.controller.busy
        onAdd: panel.controller.openNew()
    }
    CliError { message: panel.controller.error }
    CliEmpty {
        visible: !panel.controller.configured
        title: I18n.tr.t(LKey.ClEmpty)
        hint: I18n.tr.t(LKey.ClEmptyHint)
    }
    CliRowCard {
        objectName: "providerRow"
        visible: panel.controller.configured
        active: true
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            RowMark { active: true }
            RowTexts {
                ProviderRowTitle {
                    text: panel.controller.displayName !== "" ? panel.controller.displayName : I18n.tr.t(LKey.ClTitle)
                }
            }
            Item { Layout.preferredWidth: 8 }
            RowIconButton {
                objectName: "editButton"
                iconName: "pencil"
                tooltip: I18n.tr.t(LKey.MpEdit)
                enabled: !panel.controller.busy
                onClicked: panel.controller.openEdit("")
            }
            RowDeleteButton {
                confirming: panel.controller.confirmId !== ""
                deleteTitle: I18n.tr.t(LKey.MpDelete)
                confirmTitle: I18n.tr.t(LKey.MpConfirmDelete)
                disabled: panel.controller.busy
                onAsk: panel.controller.askDelete("claude")
                onConfirm: panel.controller.confirmDelete("claude")
            }
        }
        RowMeta {
            Layout.fillWidth: true
            value: panel.controller.baseUrlText
            KeyBadge { objectName: "apiKeyBadge"; hasKey: panel.controller.hasKey }
        }
    }
    CliInset {
        visible: panel.controller.configured
        LText {
            text: I18n.tr.t(LKey.ClTiers)
            font: LatteFont.derived(LatteFont.font10, {pixelSize: 10, weight: Font.Medium})
            color: Latte.mutedForeground
        }
        Repeater {
            model: 3
            delegate: CliLabelValue {
                required property int index
                label: panel.controller.tierLabels[index] ?? ""
                value: panel.controller.tierModels[index] ?? ""
            }
        }
    }
    ColumnLayout {
        visible: panel.controller.configured
        Layout.fillWidth: true
        spacing: 8
        LatteDivider { Layout.fillWidth: true }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Icon { Layout.alignment: Text.AlignTop; name: "lock.shield"; size: 10; color: Latte.mutedForeground }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                LText {
                    Layout.fillWidth: true
                    text: panel.controller.otherKeys.length === 0 ? I18n.tr.t(LKey.ClOtherKeysNone)
                                                                 : I18n.tr.t(LKey.ClOtherKeysHint)
                    font: LatteFont.xs
                    color: Latte.mutedForeground
                    wrapMode: Text.Wrap
                }
                LSelectableText {
                    Layout.fillWidth: true
                    visible: panel.controller.otherKeys.length > 0
                    text: panel.controller.otherKeysText
                    font: LatteFont.monoXS
                    color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.85)
                    wrapMode: TextEdit.Wrap
                }
            }
        }
    }
    ProviderSheet {
        page: panel.controller
        form: Component { ClaudeProviderForm { page: panel.controller } }
    }
}
