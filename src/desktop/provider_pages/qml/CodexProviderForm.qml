import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The edit sheet of one Codex provider.
FormScaffold {
    id: root
    required property CodexPageController page
    readonly property CodexFormController form: CodexFormController { page: root.page }

    title: form.isNew ? I18n.tr.t(LKey.CxAddTitle) : I18n.tr.t(LKey.CxEditTitle)
    error: form.error
    saveError: root.page.sheetError
    onCancel: form.cancel()
    onSave: form.submit()

    FormNote { text: I18n.tr.t(LKey.CxFormHint) }
    VendorPresetSelect { form: root.form }
    FormField {
        label: I18n.tr.t(LKey.MpName)
        NameField { form: root.form }
    }
    FormField {
        label: I18n.tr.t(LKey.OcKey)
        hint: I18n.tr.t(LKey.OcKeyHint)
        KeyField { form: root.form; placeholderText: I18n.tr.t(LKey.CxKeyPlaceholder) }
    }
    FormField {
        label: I18n.tr.t(LKey.MpBaseUrl)
        CliInput {
            objectName: "baseUrlField"
            text: root.form.baseUrl
            placeholderText: I18n.tr.t(LKey.CxBaseUrlPlaceholder)
            onTextEdited: root.form.baseUrl = text
        }
    }
    FormField {
        label: I18n.tr.t(LKey.CxWireApi)
        hint: I18n.tr.t(LKey.CxWireApiHint)
        OptionPicker {
            objectName: "wireApiPicker"
            labels: root.form.wireApiLabels
            selected: root.form.wireApiIndex
            onChosen: (index) => root.form.chooseWireApi(index)
        }
    }
    FormField {
        label: I18n.tr.t(LKey.MpApiKey)
        hint: I18n.tr.t(LKey.CxApiKeyHint)
        SecretInput {
            objectName: "apiKeyField"
            text: root.form.apiKey
            onTextEdited: root.form.apiKey = text
        }
    }
    FormField {
        label: I18n.tr.t(LKey.CxModel)
        hint: I18n.tr.t(LKey.CxModelHint)
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            CliInput {
                objectName: "modelField"
                text: root.form.model
                placeholderText: I18n.tr.t(LKey.CxModelPlaceholder)
                onTextEdited: root.form.model = text
            }
            FetchButton { form: root.form }
        }
        FetchError { text: root.form.fetchError }
    }
    FormHint { text: I18n.tr.t(LKey.CxAdvancedHint) }
}
