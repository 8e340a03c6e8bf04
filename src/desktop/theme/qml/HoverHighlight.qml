import QtQuick
import Quorvane.Desktop

// Put behind a row's content (anchors.fill the row): the accent fill while
// the pointer is over it and the highlight is enabled. Hovering is followed
// whether or not the highlight is enabled.
Rectangle {
    property real cornerRadius: 6
    property bool highlightEnabled: true
    readonly property bool hovering: hover.hovered

    radius: cornerRadius
    color: hovering && highlightEnabled ? Latte.accent : "transparent"

    HoverHandler { id: hover }
}
