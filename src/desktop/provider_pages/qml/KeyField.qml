import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The provider key of a form. Only what the user types counts as typed: a
// key derived from the name or a preset arrives through the binding and
// never marks the key as the user's.
CliInput {
    required property ProviderFormCore form
    objectName: "keyField"
    text: form.key
    enabled: form.isNew
    onTextEdited: form.typeKey(text)
}
