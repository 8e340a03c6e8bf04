import QtQuick
import Quorvane.Desktop

// A badge of a provider row or header that gives way when its line lacks
// room (a provider key, a package name): at its own width while the line
// holds it, else cut in its middle with the line's other long texts, down
// to 28.
LatteBadge {
    TextRow.givesWay: true
    TextRow.order: 1
    TextRow.floor: 28
}
