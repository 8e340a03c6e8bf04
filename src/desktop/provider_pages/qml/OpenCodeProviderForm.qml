import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The edit sheet of one OpenCode provider.
FormScaffold {
    id: root
    required property OpenCodePageController page
    readonly property OpenCodeFormController form: OpenCodeFormController { page: root.page }

    title: form.isNew ? I18n.tr.t(LKey.OcAddTitle) : I18n.tr.t(LKey.OcEditTitle)
    error: form.error
    saveError: root.page.sheetError
    onCancel: form.cancel()
    onSave: form.submit()

    FormNote { text: I18n.tr.t(LKey.OcFormHint) }
    VendorPresetSelect { form: root.form }
    FormField {
        label: I18n.tr.t(LKey.MpName)
        NameField { form: root.form }
    }
    FormField {
        label: I18n.tr.t(LKey.OcKey)
        hint: I18n.tr.t(LKey.OcKeyHint)
        KeyField { form: root.form; placeholderText: I18n.tr.t(LKey.OcKeyPlaceholder) }
    }
    FormField {
        label: I18n.tr.t(LKey.OcNpm)
        OptionPicker {
            objectName: "npmPicker"
            labels: root.form.packageLabels
            selected: root.form.packageIndex
            onChosen: (index) => root.form.choosePackage(index)
        }
    }
    FormField {
        label: I18n.tr.t(LKey.MpBaseUrl)
        CliInput {
            objectName: "baseUrlField"
            text: root.form.baseUrl
            placeholderText: I18n.tr.t(LKey.MpBaseUrlPlaceholder)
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
        label: I18n.tr.t(LKey.OcModels)
        RowLayout {
            spacing: 8
            FetchButton { form: root.form }
            LatteButton {
                objectName: "addModelRow"
                variant: LatteButton.Outline
                iconName: "plus"
                text: I18n.tr.t(LKey.OcAddModel)
                font: LatteFont.xs
                onClicked: root.form.models.addRow()
            }
        }
        FetchError { text: root.form.fetchError }
        ModelRowsEditor {
            rows: root.form.models
            idPlaceholder: I18n.tr.t(LKey.OcModelIdPlaceholder)
            namePlaceholder: I18n.tr.t(LKey.OcModelNamePlaceholder)
            addTitle: I18n.tr.t(LKey.OcAddModel)
            removeHelp: I18n.tr.t(LKey.MpDelete)
            showsAddButton: false
        }
    }
    FormHint { text: I18n.tr.t(LKey.OcHeadersHint) }
}
