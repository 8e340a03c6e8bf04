import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// A badge in a provider row that gives way: at its own width while the row
// has room; a long one (a provider key) is cut in its middle first, down to
// 64, before the other texts of the row give anything; then it shrinks with
// them, down to 28. One of 64 or less keeps its width.
LatteBadge {
    Layout.fillWidth: true
    Layout.maximumWidth: implicitWidth
    Layout.preferredWidth: Math.min(implicitWidth, 64)
    Layout.minimumWidth: implicitWidth <= 64 ? implicitWidth : 28
}
