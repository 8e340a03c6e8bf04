import QtQuick
import Quorvane.Desktop

// The provider name of a form; typing it may derive the key.
CliInput {
    required property var form
    objectName: "nameField"
    text: form.name
    placeholderText: I18n.tr.t(LKey.OcNamePlaceholder)
    onTextEdited: form.typeName(text)
}
