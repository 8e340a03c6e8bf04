import QtQuick
import Quorvane.Desktop

// Read-only plain text the user can select and copy; each emoji sequence
// in the colour emoji font.
TextEdit {
    id: edit
    readOnly: true
    selectByMouse: true
    activeFocusOnPress: true
    textFormat: TextEdit.PlainText
    color: Latte.foreground
    selectionColor: Latte.accent
    selectedTextColor: Latte.foreground
    font: LatteFont.sm

    TextEmoji { document: edit.textDocument }
}
