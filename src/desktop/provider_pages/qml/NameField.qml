import QtQuick
import Quorvane.Desktop

// The provider name of a form; typing it may derive the key.
CliInput {
    required property ProviderFormCore form
    objectName: "nameField"
    text: form.name
    placeholderText: I18n.tr.t(LKey.OcNamePlaceholder)
    onTextEdited: form.typeName(text)
}
