import QtQuick
import Quorvane.Desktop

// A soft shadow under a rounded card: place it behind the card with the
// card's geometry (anchors.fill: card; z below it). Drawn as layered
// translucent rounded rectangles, so it works on every scene-graph backend.
Item {
    id: shadow

    property latteShadowSpec spec: Latte.shadowPanel
    property real cornerRadius: 12
    property int layers: 8

    Repeater {
        model: shadow.layers
        Rectangle {
            required property int index
            readonly property real spread: shadow.spec.radius * (index + 1) / shadow.layers / 2
            x: shadow.spec.x - spread
            y: shadow.spec.y - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.cornerRadius + spread
            color: Qt.rgba(shadow.spec.color.r, shadow.spec.color.g, shadow.spec.color.b,
                           shadow.spec.color.a * 2 / shadow.layers)
        }
    }
}
