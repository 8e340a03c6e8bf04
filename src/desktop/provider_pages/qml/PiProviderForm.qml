import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The edit sheet of one pi provider.
FormScaffold {
    id: root
    required property PiPageController page
    readonly property PiFormController form: PiFormController { page: root.page }

    title: form.isNew ? I18n.tr.t(LKey.PiAddTitle) : I18n.tr.t(LKey.PiEditTitle)
    error: form.error
    saveError: root.page.sheetError
    onCancel: form.cancel()
    onSave: form.submit()

    FormNote { text: I18n.tr.t(LKey.PiFormHint) }
    VendorPresetSelect { form: root.form }
    FormField {
        label: I18n.tr.t(LKey.MpName)
        NameField { form: root.form }
    }
    FormField {
        label: I18n.tr.t(LKey.OcKey)
        hint: root.form.isNew ? I18n.tr.t(LKey.OcKeyHint) : I18n.tr.t(LKey.PiKeyLockedHint)
        KeyField { form: root.form; placeholderText: I18n.tr.t(LKey.PiKeyPlaceholder) }
    }
    FormField {
        label: I18n.tr.t(LKey.MpBaseUrl)
        CliInput {
            objectName: "baseUrlField"
            text: root.form.baseUrl
            placeholderText: I18n.tr.t(LKey.PiBaseUrlPlaceholder)
            onTextEdited: root.form.baseUrl = text
        }
    }
    FormField {
        label: I18n.tr.t(LKey.PiApi)
        hint: I18n.tr.t(LKey.PiApiHint)
        OptionPicker {
            objectName: "apiPicker"
            labels: root.form.apiLabels
            selected: root.form.apiIndex
            onChosen: (index) => root.form.chooseApi(index)
        }
    }
    FormField {
        label: I18n.tr.t(LKey.MpApiKey)
        hint: I18n.tr.t(LKey.PiApiKeyHint)
        SecretInput {
            objectName: "apiKeyField"
            text: root.form.apiKey
            onTextEdited: root.form.apiKey = text
        }
    }
    FormField {
        label: I18n.tr.t(LKey.PiModels)
        hint: I18n.tr.t(LKey.PiModelsHint)
        ModelRowsEditor {
            rows: root.form.models
            idPlaceholder: I18n.tr.t(LKey.PiModelIdPlaceholder)
            namePlaceholder: I18n.tr.t(LKey.OcModelNamePlaceholder)
            addTitle: I18n.tr.t(LKey.OcAddModel)
            removeHelp: I18n.tr.t(LKey.MpDelete)
            showsAddButton: true
        }
    }
    FormHint { text: I18n.tr.t(LKey.PiAdvancedHint) }
}
