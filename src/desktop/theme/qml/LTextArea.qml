import QtQuick
import QtQuick.Controls
import Quorvane.Desktop

// A multi-line plain-text editor without a frame of its own (the caller
// draws the card). What is typed is never read as markup.
TextArea {
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    color: Latte.foreground
    selectionColor: Latte.accent
    selectedTextColor: Latte.foreground
    placeholderTextColor: Latte.mutedForeground
    font: LatteFont.sm
    padding: 0
    leftPadding: 0
    rightPadding: 0
    topPadding: 0
    bottomPadding: 0
    background: null
    selectByMouse: true
}
