import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The title of a provider row: medium weight, on one line at its natural
// width, cut in the middle when the row's texts have less room than that
// (see RowTexts).
LText {
    objectName: "rowTitle"
    Layout.fillWidth: true
    Layout.maximumWidth: Math.ceil(implicitWidth)
    Layout.minimumWidth: Math.min(Math.ceil(implicitWidth), 40)
    elide: Text.ElideMiddle
    maximumLineCount: 1
    wrapMode: Text.NoWrap
    font: LatteFont.derived(LatteFont.sm, {weight: Font.Medium})
}
