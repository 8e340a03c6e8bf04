import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The texts of a line that has buttons beside it (a provider row's name
// line, a page header's title line), 8 apart. The box asks for no width of
// its own and takes the room the line's buttons leave it, so the buttons
// keep their places inside the card however long the texts are. Each text
// keeps its own width while that room holds them all; when it does not,
// the texts marked to give way are cut (see TextRow): the longest first, so
// a short one beside a long one stays whole. What still does not fit is
// hidden by the box, never drawn over the buttons. The box stands as high
// as its line: a height taken from its own texts can reach the line's
// layout late, when the layout has already taken the box as empty.
TextRow {
    Layout.fillWidth: true
    Layout.minimumWidth: 0
    Layout.preferredWidth: 0
    Layout.fillHeight: true
    spacing: 8
    clip: true
}
