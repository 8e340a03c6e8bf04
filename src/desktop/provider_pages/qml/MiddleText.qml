import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// One line that drops characters from its middle when too long.
LText {
    Layout.fillWidth: true
    elide: Text.ElideMiddle
    maximumLineCount: 1
    wrapMode: Text.NoWrap
}
