import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// The edit sheet of Claude Code's provider.
FormScaffold {
    id: root
    required property ClaudePageController page
    readonly property ClaudeFormController form: ClaudeFormController { page: root.page }

    title: I18n.tr.t(LKey.ClEditTitle)
    error: form.error
    saveError: root.page.sheetError
    onCancel: form.cancel()
    onSave: form.submit()

    FormNote { text: I18n.tr.t(LKey.ClFormHint) }
    VendorPresetSelect { form: root.form }
    FormField {
        label: I18n.tr.t(LKey.ClProviderName)
        NameField { form: root.form }
    }
    FormField {
        label: I18n.tr.t(LKey.MpBaseUrl)
        CliInput {
            objectName: "baseUrlField"
            text: root.form.baseUrl
            placeholderText: I18n.tr.t(LKey.ClBaseUrlPlaceholder)
            onTextEdited: root.form.baseUrl = text
        }
    }
    FormField {
        label: I18n.tr.t(LKey.MpApiKey)
        SecretInput {
            objectName: "apiKeyField"
            text: root.form.apiKey
            onTextEdited: root.form.apiKey = text
        }
    }
    FormField {
        label: I18n.tr.t(LKey.ClTiers)
        hint: I18n.tr.t(LKey.ClTiersHint)
        Column {
            id: tierList
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: 3
                delegate: RowLayout {
                    id: tier
                    required property int index
                    width: tierList.width
                    spacing: 6
                    LText {
                        Layout.preferredWidth: 54
                        text: root.form.tierTitles[tier.index] ?? ""
                        font: LatteFont.derived(LatteFont.font10, {pixelSize: 10, weight: Font.Medium})
                        color: Latte.mutedForeground
                    }
                    CliInput {
                        Layout.preferredWidth: 1
                        objectName: "tierModel" + tier.index
                        text: root.form.tierModels[tier.index] ?? ""
                        placeholderText: root.form.tierPlaceholders[tier.index] ?? ""
                        onTextEdited: root.form.setTierModel(tier.index, text)
                    }
                    CliInput {
                        Layout.preferredWidth: 1
                        objectName: "tierName" + tier.index
                        text: root.form.tierNames[tier.index] ?? ""
                        placeholderText: I18n.tr.t(LKey.OcModelNamePlaceholder)
                        onTextEdited: root.form.setTierName(tier.index, text)
                    }
                }
            }
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        LatteDivider { Layout.fillWidth: true }
        AbstractButton {
            objectName: "advancedToggle"
            Layout.fillWidth: true
            implicitHeight: advancedRow.implicitHeight
            onClicked: root.form.advancedOpen = !root.form.advancedOpen
            contentItem: RowLayout {
                id: advancedRow
                spacing: 6
                Icon {
                    name: root.form.advancedOpen ? "chevron.down" : "chevron.right"
                    size: 9
                    color: Latte.mutedForeground
                }
                LText { text: I18n.tr.t(LKey.MpAdvanced); font: LatteFont.xs; color: Latte.mutedForeground }
                Item { Layout.fillWidth: true }
            }
        }
        FormHint {
            visible: root.form.advancedOpen
            text: root.form.hasOtherKeys ? I18n.tr.t(LKey.ClOtherKeysHint) : I18n.tr.t(LKey.ClOtherKeysNone)
        }
        LSelectableText {
            Layout.fillWidth: true
            visible: root.form.advancedOpen && root.form.hasOtherKeys
            text: root.form.otherKeysText
            font: LatteFont.monoXS
            color: Latte.mutedForeground
            wrapMode: TextEdit.Wrap
        }
    }
}
