import QtQuick
import Quorvane.Desktop

// The one text item for the desktop's views. Text from outside the program
// (agent output, names, paths, ids) is shown as plain text, never markup.
Text {
    textFormat: Text.PlainText
    color: Latte.foreground
    font: LatteFont.sm
}
