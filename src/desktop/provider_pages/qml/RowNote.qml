import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// A short text of a provider row's meta line (a model count, a model id):
// at its own width while the line has room; a long one is cut in its middle
// first, down to 64, before the line's other texts give anything, then
// down to 28 with them. One of 64 or less keeps its width.
MiddleText {
    Layout.maximumWidth: implicitWidth
    Layout.preferredWidth: Math.min(implicitWidth, 64)
    Layout.minimumWidth: implicitWidth <= 64 ? implicitWidth : 28
}
