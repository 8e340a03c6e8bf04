import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The message of the last failed or impossible model fetch.
LText {
    objectName: "fetchError"
    Layout.fillWidth: true
    visible: text !== ""
    font: LatteFont.font10
    color: Latte.warning
    wrapMode: Text.Wrap
}
