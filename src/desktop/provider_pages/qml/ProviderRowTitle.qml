import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The title of a provider row: medium weight, at its natural width, cut in
// the middle only when the row has no room left.
LText {
    Layout.fillWidth: false
    Layout.preferredWidth: implicitWidth
    Layout.minimumWidth: Math.min(implicitWidth, 40)
    elide: Text.ElideMiddle
    maximumLineCount: 1
    wrapMode: Text.NoWrap
    font: LatteFont.derived(LatteFont.sm, {weight: Font.Medium})
}
