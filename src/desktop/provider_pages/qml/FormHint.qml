import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// A hint line under a field.
LText {
    Layout.fillWidth: true
    font: LatteFont.font10
    color: Latte.mutedForeground
    wrapMode: Text.Wrap
}
