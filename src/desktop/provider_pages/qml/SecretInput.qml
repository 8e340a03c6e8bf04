import QtQuick
import Quorvane.Desktop

// A field for an API key: characters hidden, no prediction or learning by
// the input method. The key is never logged.
CliInput {
    echoMode: TextInput.Password
    inputMethodHints: SecretHints.Field
    placeholderText: "sk-…"
}
