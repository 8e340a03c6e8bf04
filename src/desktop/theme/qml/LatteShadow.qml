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
            id: layer
            required property int index
            readonly property real spread: shadow.spec.radius * (layer.index + 1) / shadow.layers / 2
            x: shadow.spec.x - layer.spread
            y: shadow.spec.y - layer.spread
            width: shadow.width + 2 * layer.spread
            height: shadow.height + 2 * layer.spread
            radius: shadow.cornerRadius + layer.spread
            color: Qt.rgba(shadow.spec.color.r, shadow.spec.color.g, shadow.spec.color.b,
                           shadow.spec.color.a * 2 / shadow.layers)
        }
    }
}
