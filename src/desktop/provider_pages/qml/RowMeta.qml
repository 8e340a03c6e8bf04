import QtQuick
import Quorvane.Desktop

// The second line of a provider row: the value (a base URL, or "—"), then
// the caller's badges and counts, 8 apart, each at its own width while the
// line holds them all; the free space stays after them. When the line is
// short the value gives way first, cut in its middle down to 48, then the
// long badges and notes (RowBadge, RowNote); the key badge and the counts
// keep their widths. What still does not fit is hidden by the line.
TextRow {
    id: meta

    property string value: ""

    spacing: 8
    clip: true

    MiddleText {
        objectName: "metaValue"
        TextRow.givesWay: true
        TextRow.order: 0
        TextRow.floor: 48
        text: meta.value
        font: LatteFont.monoXS
        color: Latte.mutedForeground
    }
}
