import QtQuick
import Quorvane.Desktop

// The title of a provider row: medium weight, on one line at its own width,
// cut in the middle when the row's texts lack room, together with the
// row's long badges (see RowTexts), down to 40.
LText {
    objectName: "rowTitle"
    TextRow.givesWay: true
    TextRow.order: 1
    TextRow.floor: 40
    elide: Text.ElideMiddle
    maximumLineCount: 1
    wrapMode: Text.NoWrap
    font: LatteFont.derived(LatteFont.sm, {weight: Font.Medium})
}
